# Checks the configured polkit action: that it is valid against polkit's own
# DTD (polkit skips an action file it cannot read, and pkexec then falls back
# to its default action, which drops the display), that pkexec's path in it
# is the installed program's, and that every message of the prompt names the
# program and shows the command, which ends with the hosts file.
find_program(XMLLINT xmllint REQUIRED)
set(DTD /usr/share/polkit-1/policyconfig-1.dtd)
if(NOT EXISTS ${DTD})
  message(FATAL_ERROR "${DTD} is missing (Debian: polkitd)")
endif()
execute_process(COMMAND ${XMLLINT} --noout --dtdvalid ${DTD} ${POLICY} RESULT_VARIABLE invalid)
if(invalid)
  message(FATAL_ERROR "${POLICY} is not a valid polkit action file")
endif()
execute_process(COMMAND ${XMLLINT} --xpath "string(//annotate[@key='org.freedesktop.policykit.exec.path'])" ${POLICY}
                OUTPUT_VARIABLE path RESULT_VARIABLE failed)
execute_process(COMMAND ${XMLLINT} --xpath "string(//annotate[@key='org.freedesktop.policykit.exec.allow_gui'])" ${POLICY}
                OUTPUT_VARIABLE gui)
# xmllint ends its answer with a line feed; polkit compares the text as it is.
string(REGEX REPLACE "\n$" "" path "${path}")
string(REGEX REPLACE "\n$" "" gui "${gui}")
if(failed OR NOT path STREQUAL PROGRAM)
  message(FATAL_ERROR "pkexec's path is '${path}', the program is installed as '${PROGRAM}'")
endif()
if(NOT gui STREQUAL "true")
  message(FATAL_ERROR "the action does not keep the display (allow_gui is '${gui}')")
endif()
execute_process(COMMAND ${XMLLINT} --xpath "count(//message)" ${POLICY} OUTPUT_VARIABLE messages)
string(STRIP "${messages}" messages)
if(messages LESS 2)
  message(FATAL_ERROR "the action has ${messages} messages, one in English and one in Chinese expected")
endif()
foreach(i RANGE 1 ${messages})
  execute_process(COMMAND ${XMLLINT} --xpath "string((//message)[${i}])" ${POLICY} OUTPUT_VARIABLE text)
  foreach(variable "$(program)" "$(command_line)" "Quelbrin")
    string(FIND "${text}" "${variable}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the prompt's message '${text}' does not show ${variable}")
    endif()
  endforeach()
endforeach()
