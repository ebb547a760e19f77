#default 9
#language 2
select_language = "Zwei";
#fallback 3
welcome = "W2", 0;
#language 3
#fallback 2
select_language = "Drei";
yesnoesc = "\x8eN\x1b";
welcome = "W3";
list = "a", "b";
#language 7
#fallback 7
zub_openerror = "Cannot read %s: %s\n";
