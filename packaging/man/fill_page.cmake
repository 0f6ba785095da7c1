# Fills in a manual page's template when the page is built: first the set()
# lines man_facts printed, then the template's @NAME@s.
#   cmake -DFACTS=FILE -DIN=TEMPLATE -DOUT=PAGE -DPROJECT_VERSION=V -P fill_page.cmake
include("${FACTS}")
configure_file("${IN}" "${OUT}" @ONLY)
# configure_file leaves an unchanged page alone; its time must still say that
# it is newer than what it was made from, or every build would make it again.
file(TOUCH "${OUT}")
