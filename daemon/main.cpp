// The update-client daemon.
int main() { return 0; }
