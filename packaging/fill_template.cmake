# Fills in a template when its file is built (a manual page, the shell
# completion): first the set() lines a facts program printed, then the
# template's @NAME@s.
#   cmake -DFACTS=FILE -DIN=TEMPLATE -DOUT=FILE [-DPROJECT_VERSION=V] -P fill_template.cmake
include("${FACTS}")
configure_file("${IN}" "${OUT}" @ONLY)
# configure_file leaves an unchanged file alone; its time must still say that
# it is newer than what it was made from, or every build would make it again.
file(TOUCH "${OUT}")
