# Run by `cmake --install` on Linux (see install.cmake): makes the program's
# system folder, whose drivers/etc/hosts links to the system's hosts file, and
# writes the menu entry that starts the program with ComSpec in that folder.
# Writes as well the polkit action that names the installed helper. Set
# before it runs: QUELBRIN_DESKTOP_TEMPLATE, QUELBRIN_BINDIR, QUELBRIN_DATADIR,
# QUELBRIN_LIBEXECDIR, QUELBRIN_SYSTEM_FOLDER, QUELBRIN_SYSTEM_HOSTS,
# QUELBRIN_POLICY_TEMPLATE.

# A path under the prefix, as the installed program will see it.
function(quelbrin_installed_path out relative)
  if(IS_ABSOLUTE "${relative}")
    set(${out} "${relative}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${relative}" PARENT_SCOPE)
  endif()
endfunction()

# Where an installed path is written now: under DESTDIR when one is given.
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

# Reports a file as cmake --install does, and lists it in install_manifest.txt
# as it does: without DESTDIR.
function(quelbrin_record installed)
  message(STATUS "Installing: $ENV{DESTDIR}${installed}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

quelbrin_installed_path(system_folder "${QUELBRIN_SYSTEM_FOLDER}")
quelbrin_installed_path(program "${QUELBRIN_BINDIR}/quelbrin")
quelbrin_installed_path(applications "${QUELBRIN_DATADIR}/applications")

# The system folder. The link is absolute, so it names the system's hosts
# file wherever the folder lies and whoever runs the program.
set(link "${system_folder}/drivers/etc/hosts")
quelbrin_staged_path(staged "${link}")
get_filename_component(staged_folder "${staged}" DIRECTORY)
file(MAKE_DIRECTORY "${staged_folder}")
file(REMOVE "${staged}")
file(CREATE_LINK "${QUELBRIN_SYSTEM_HOSTS}" "${staged}" SYMBOLIC)
quelbrin_record("${link}")

# The menu entry. Its ComSpec names a file in the system folder, after a
# backslash: the program takes everything up to the last backslash as the
# folder. No file of that name is needed; on Windows ComSpec names the command
# interpreter (C:\WINDOWS\system32\cmd.exe), here only its folder counts.
quelbrin_exec_quoted(QUELBRIN_SYSTEM_FOLDER_EXEC "${system_folder}")
quelbrin_exec_quoted(QUELBRIN_PROGRAM_EXEC "${program}")
set(entry "${applications}/quelbrin.desktop")
quelbrin_staged_path(staged "${entry}")
configure_file("${QUELBRIN_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
quelbrin_record("${entry}")

# The polkit action. polkit reads /usr/share/polkit-1/actions alone.
quelbrin_installed_path(QUELBRIN_INSTALLED_HELPER "${QUELBRIN_LIBEXECDIR}/quelbrin/quelbrin-helper")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(policy "/usr/share/polkit-1/actions/org.example.quelbrin.write-hosts.policy")
else()
  quelbrin_installed_path(policy "${QUELBRIN_DATADIR}/polkit-1/actions/org.example.quelbrin.write-hosts.policy")
endif()
quelbrin_staged_path(staged "${policy}")
configure_file("${QUELBRIN_POLICY_TEMPLATE}" "${staged}" @ONLY)
quelbrin_record("${policy}")
