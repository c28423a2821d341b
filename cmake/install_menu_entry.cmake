# Run by `cmake --install` on Linux (see install.cmake): makes the program's
# system folder, whose drivers/etc/hosts links to the system's hosts file, and
# writes the menu entry that starts the program with ComSpec in that folder.
# Set before it runs: QUELBRIN_DESKTOP_TEMPLATE, QUELBRIN_BINDIR,
# QUELBRIN_DATADIR, QUELBRIN_SYSTEM_FOLDER, QUELBRIN_SYSTEM_HOSTS.

# A folder under the prefix, as the installed program will see it, and where
# it is written now (under DESTDIR when one is given).
function(quelbrin_installed_path out relative)
  if(IS_ABSOLUTE "${relative}")
    set(${out} "${relative}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${relative}" PARENT_SCOPE)
  endif()
endfunction()

function(quelbrin_staged_path out installed)
  set(${out} "$ENV{DESTDIR}${installed}" PARENT_SCOPE)
endfunction()

# Text for the inside of a double-quoted argument of a desktop entry's Exec
# key. There a backslash escapes ", `, $ and the backslash itself, and a
# percent sign is written %%; then the key's value as a whole is a string,
# where every backslash is written \\. A backslash in the argument thus takes
# four in the file, as in the template's ComSpec.
function(quelbrin_exec_quoted out value)
  if(value MATCHES "[\n\r\t]")
    message(FATAL_ERROR "A menu entry cannot name a path with a line break or TAB: ${value}")
  endif()
  string(REPLACE "\\" "\\\\" quoted "${value}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

function(quelbrin_record path)
  message(STATUS "Installing: ${path}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

quelbrin_installed_path(system_folder "${QUELBRIN_SYSTEM_FOLDER}")
quelbrin_installed_path(program "${QUELBRIN_BINDIR}/quelbrin")
quelbrin_installed_path(applications "${QUELBRIN_DATADIR}/applications")

# The system folder. The link is absolute, so it names the system's hosts
# file wherever the folder lies and whoever runs the program.
quelbrin_staged_path(link "${system_folder}/drivers/etc/hosts")
get_filename_component(link_folder "${link}" DIRECTORY)
file(MAKE_DIRECTORY "${link_folder}")
file(REMOVE "${link}")
file(CREATE_LINK "${QUELBRIN_SYSTEM_HOSTS}" "${link}" SYMBOLIC)
quelbrin_record("${link}")

# The menu entry. Its ComSpec names a file in the system folder, after a
# backslash: the program takes everything up to the last backslash as the
# folder. No file of that name is needed; on Windows ComSpec names the command
# interpreter (C:\WINDOWS\system32\cmd.exe), here only its folder counts.
quelbrin_exec_quoted(QUELBRIN_SYSTEM_FOLDER_EXEC "${system_folder}")
quelbrin_exec_quoted(QUELBRIN_PROGRAM_EXEC "${program}")
quelbrin_staged_path(entry "${applications}/quelbrin.desktop")
configure_file("${QUELBRIN_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
quelbrin_record("${entry}")
