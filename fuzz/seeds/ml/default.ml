#default 1
#language 1
select_language = "One";
welcome = "Hello", "%d%n%s", 0;
empty = 0;
last = "x" trailing = "y";
