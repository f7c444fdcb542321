// The agent-infrastructure interface library.
