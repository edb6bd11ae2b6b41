// Mp2ToMp2Par.so: the entry points live in job/.
