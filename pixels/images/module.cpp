// imagefiles.so: the IMG_ functions of imagefiles_core, linked whole.
