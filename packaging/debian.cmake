# The manual page and the Debian package, included at the end of the
# top-level CMakeLists.txt, once every install rule is known.

# `man nuvex`: written from the built program's --help by Debian's help2man
# at each build, so that it names the options the program has.
find_program(NUVEX_HELP2MAN help2man)
if(NOT NUVEX_HELP2MAN)
  nuvex_missing(help2man "help2man (which writes the manual page from nuvex --help)")
endif()
set(nuvex_manual_page ${PROJECT_BINARY_DIR}/man/nuvex.1.gz)
add_custom_command(OUTPUT ${nuvex_manual_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${CMAKE_COMMAND} -DNUVEX=$<TARGET_FILE:nuvex> -DHELP2MAN=${NUVEX_HELP2MAN}
          -DOUTPUT=${nuvex_manual_page} -P ${CMAKE_CURRENT_LIST_DIR}/manual_page.cmake
  DEPENDS nuvex ${CMAKE_CURRENT_LIST_DIR}/manual_page.cmake
          ${CMAKE_CURRENT_LIST_DIR}/help-for-man ${CMAKE_CURRENT_LIST_DIR}/nuvex.h2m
  COMMENT "Writing the manual page from nuvex --help"
  VERBATIM)
add_custom_target(nuvex_manual_page ALL DEPENDS ${nuvex_manual_page})
install(FILES ${nuvex_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `cpack -G DEB` (or `cpack --preset release`): a package of whatever
# `cmake --install` installs, under /usr. The libraries the programs link are
# declared by dpkg-shlibdeps from the binaries themselves; the Python the
# scripts run on, and the modules nuvex-plot and the Python package import,
# are named here (tests/deb_package_test.sh checks both against the package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Nuvex developers <nuvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "departures from Hardy-Weinberg proportions in populations of diploids")
# The long description in lines of Debian's width.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Nuvex measures, for each population and site of genotypes of diploid"
  "individuals (a sample file, VCF or BCF, PLINK binary fileset, FASTA or"
  "PHYLIP alignment), the genotype counts, observed and expected"
  "heterozygosities, Fis, chi-square and exact tests, and pooled over the"
  "populations Fis, f and Fst, in a fixed-layout report and tab-separated"
  "tables. nuvex-plot draws the tables' pictures.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(nuvex_python_depends "python3-matplotlib, python3-numpy, python3-pandas, python3-scipy")
if(NUVEX_PYTHON AND DEFINED Python3_VERSION_MINOR)
  # A compiled extension runs only on the Python it was built for.
  math(EXPR nuvex_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${nuvex_python_next}), ${nuvex_python_depends}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, ${nuvex_python_depends}")
endif()
include(CPack)
