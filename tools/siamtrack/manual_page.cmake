# Writes a manual page (siamtrack.1.gz) from the program's own --help text, so the two never
# disagree. Usage: cmake -DPROGRAM=<siamtrack> -DVERSION=<x.y.z> -DGZIP=<gzip> -DOUT=<siamtrack.1>
#                        [-DINTERPRETER=<python>] [-DNAME=<name> -DSUMMARY=<one line>]
#                        -P manual_page.cmake
# INTERPRETER runs a script PROGRAM. NAME and SUMMARY default to those of the command-line
# tracker, whose page also names its models folder.
if(NOT NAME)
  set(NAME siamtrack)
  set(SUMMARY "follow an object through a video (Siamese region-proposal network)")
endif()
execute_process(COMMAND ${INTERPRETER} "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
# roff: backslashes are escapes, and a line starting with '.' or ''' would be a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(TOUPPER "${NAME}" title)
string(REPLACE "-" "\\-" name_text "${NAME}")
set(files "")
if(NAME STREQUAL "siamtrack")
  set(files ".SH FILES\n"
            "The model pairs used without model options, from the program's own folder: the trained\n"
            "pair in\n"
            ".I ../share/siamtrack/models/siamrpn-resnet18-l2\n"
            "and, where it is missing, the hand-designed demonstration pair in\n"
            ".I ../share/siamtrack/models\n")
  string(REPLACE ";" "" files "${files}")
endif()
file(WRITE "${OUT}"
     ".TH ${title} 1 \"\" \"siamtrack ${VERSION}\" \"User Commands\"\n"
     ".SH NAME\n"
     "${name_text} \\- ${SUMMARY}\n"
     ".SH DESCRIPTION\n"
     ".nf\n"
     "${help}"
     ".fi\n"
     "${files}")
execute_process(COMMAND "${GZIP}" -9nf "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
