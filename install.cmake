# SPDX-License-Identifier: BSD-3-Clause
# The installed layout (GNUInstallDirs; P is the prefix given at install time):
#   P/bin                    korvel, sdfig, vostrane-sweep, vostrane-codemodel
#   P/LIBDIR/ngspice         vostrane.cm, beside ngspice's own code models
#                            (LIBDIR is lib/<multiarch> on Debian)
#   P/libexec/vostrane       the sweep (sweep.py and every sweep_* helper) and
#                            installed.py, which tells it where it stands
#   P/share/doc/vostrane     README.md, LICENSE, the manual (doc/*.md and its pictures)
#   P/share/doc/vostrane/examples/sigma_delta   the example, runnable from a copy
#   P/share/man/man1, man7   korvel(1), sdfig(1), vostrane-sweep(1),
#                            vostrane-codemodel(1), vostrane(7): the models
#   P/share/vostrane/xschem, kicad   the editors' symbols
# The installed scripts find each other relative to their own place, so the
# tree works under any prefix and moved as a whole.

# From one installed folder up to the prefix, as a path relative to it.
function(vostrane_up_to_prefix var dir)
  if(IS_ABSOLUTE "${dir}")
    message(FATAL_ERROR "vostrane installs with relative GNUInstallDirs folders, not ${dir}")
  endif()
  file(RELATIVE_PATH up "/prefix/${dir}" "/prefix")
  set(${var} "${up}" PARENT_SCOPE)
endfunction()
vostrane_up_to_prefix(VOSTRANE_BIN_UP "${CMAKE_INSTALL_BINDIR}")
vostrane_up_to_prefix(VOSTRANE_LIBEXEC_UP "${CMAKE_INSTALL_LIBEXECDIR}/vostrane")
set(VOSTRANE_CM_DIR "${CMAKE_INSTALL_LIBDIR}/ngspice")
set(VOSTRANE_LIBEXEC_DIR "${CMAKE_INSTALL_LIBEXECDIR}/vostrane")

set(gen ${CMAKE_BINARY_DIR}/install)
configure_file(${PROJECT_SOURCE_DIR}/scripts/vostrane-codemodel.in ${gen}/vostrane-codemodel @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/scripts/vostrane-sweep.in ${gen}/vostrane-sweep @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/scripts/installed.py.in ${gen}/installed.py @ONLY)

install(TARGETS korvel sdfig RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${gen}/vostrane-codemodel ${gen}/vostrane-sweep DESTINATION ${CMAKE_INSTALL_BINDIR})
# A loadable module, read and mapped, not run: the mode of ngspice's own.
install(TARGETS vostrane LIBRARY DESTINATION ${VOSTRANE_CM_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The sweep and all its helpers, whatever helpers it gains.
file(GLOB sweep_helpers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/sweep*)
set(sweep_programs)
set(sweep_data ${gen}/installed.py)
foreach(f IN LISTS sweep_helpers)
  file(STRINGS ${f} first LIMIT_COUNT 1)
  if(first MATCHES "^#!")
    list(APPEND sweep_programs ${f})
  else()
    list(APPEND sweep_data ${f})
  endif()
endforeach()
install(PROGRAMS ${sweep_programs} DESTINATION ${VOSTRANE_LIBEXEC_DIR})
install(FILES ${sweep_data} DESTINATION ${VOSTRANE_LIBEXEC_DIR})

# The front page and the manual beside it, its links kept (README.md links doc/...).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB manual CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md ${PROJECT_SOURCE_DIR}/doc/*.png)
install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/sigma_delta DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN __pycache__ EXCLUDE PATTERN "*.raw" EXCLUDE)

foreach(editor xschem kicad)
  if(EXISTS ${PROJECT_SOURCE_DIR}/symbols/${editor})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/symbols/${editor}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vostrane/${editor})
  endif()
endforeach()

if(VOSTRANE_MAN)
  add_subdirectory(doc)
endif()
