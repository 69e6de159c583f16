# Writes the manual page of the program from its own help texts:
#   cmake -DPROGRAM=<tessarwick> -DHELP2MAN=<help2man> -DOUTPUT=<tessarwick.1> -P manpage.cmake
# help2man reads `tessarwick --help` and `--version`; the help of each
# command comes in as a section of its own.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(include_file "${folder}/tessarwick.h2m")
file(WRITE "${include_file}" "")
foreach(command run census)
  execute_process(COMMAND "${PROGRAM}" ${command} --help OUTPUT_VARIABLE text
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${command} --help failed")
  endif()
  string(TOUPPER "${command}" title)
  string(REPLACE "\\" "\\\\" text "${text}")
  file(APPEND "${include_file}" "[TESSARWICK ${title}]\n.nf\n${text}.fi\n\n")
endforeach()
file(APPEND "${include_file}" "[SEE ALSO]\nThe reference in the docs/ folder of the source, and its README.md.\n")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --include "${include_file}"
          --name "two-state cellular automata on bounded boards" --output "${OUTPUT}" "${PROGRAM}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
