/ every kind of syntax error
#language 1
9 = "x";
#lang9 1
b! = "x";
c d = "x";
e = x;
f = "x\q";
g = "x" y;
#nothing 1
h = "open
;
i = "\x41\x1414" "joined\
  line";
j = "never closed