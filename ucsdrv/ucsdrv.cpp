// The update-client service core.
