Print a capital A
++++++++[>++++++++<-]>+.
comment text is ignored
[-]<
