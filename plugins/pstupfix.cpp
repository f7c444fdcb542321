// The after-update plug-in.
