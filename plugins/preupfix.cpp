// The before-update plug-in.
