# Writes OUT: the compiled terminfo descriptions of the common terminal types
# (run with cmake -P), each as the hex text ncurses reads from TERMINFO=hex:,
# for a host that has no terminfo entry of its own (a bare chroot, say).
#   NAMES   the terminal types   DIRS   the terminfo folders to take them from
set(body "")
foreach(name ${NAMES})
  string(SUBSTRING ${name} 0 1 first)
  set(found "")
  foreach(dir ${DIRS})
    if(NOT found AND EXISTS ${dir}/${first}/${name})
      set(found ${dir}/${first}/${name})
    endif()
  endforeach()
  if(found)
    file(READ ${found} hex HEX)
    string(APPEND body "    {\"${name}\", \"hex:${hex}\"},\n")
  endif()
endforeach()
file(WRITE ${OUT}.new "// Made at build time by platform/term_builtin.cmake.\n#include \"platform/term_builtin.h\"\n\nconst term_builtin TERM_BUILTIN[] = {\n${body}    {nullptr, nullptr},\n};\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
