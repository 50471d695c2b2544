# Writes the package's copyright file: HEAD (the paragraphs of this project
# and of the fonts), then the fonts' licence text LICENCE as the paragraph
# that HEAD ends with, in the copyright format's layout: every line indented
# by one blank, an empty line written as " .".
file(READ "${HEAD}" head)
file(READ "${LICENCE}" text)
string(REGEX REPLACE "[ \t\r]+\n" "\n" text "${text}")
string(REGEX REPLACE "^\n+" "" text "${text}")
string(REGEX REPLACE "[ \t\r\n]+$" "" text "${text}")
string(REPLACE "\n" "\n " text " ${text}")
# Two passes: a run of empty lines shares its newlines between matches.
foreach(pass 1 2)
  string(REPLACE "\n \n" "\n .\n" text "${text}")
endforeach()
file(WRITE "${OUT}" "${head}${text}\n")
