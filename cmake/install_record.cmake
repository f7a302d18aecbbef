# The record of the folders that an install made: cmake/install_record_directories.cmake writes
# it, cmake/uninstall.cmake reads it. Its first line is "DESTDIR=<the install's DESTDIR>", then
# one folder a line.

# Sets folders_var to the record's folders and destdir_var to its DESTDIR (the current DESTDIR
# when there is no record).
function(read_install_record record folders_var destdir_var)
  set(folders)
  set(destdir "$ENV{DESTDIR}")
  if(EXISTS "${record}")
    file(STRINGS "${record}" folders)
    list(POP_FRONT folders first)
    string(REGEX REPLACE "^DESTDIR=" "" destdir "${first}")
  endif()
  set(${folders_var} "${folders}" PARENT_SCOPE)
  set(${destdir_var} "${destdir}" PARENT_SCOPE)
endfunction()
