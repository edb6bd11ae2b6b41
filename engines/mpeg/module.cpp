// mpegengine.so: the families' exports live in their own folders.
