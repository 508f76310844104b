# cmake --install: the system in one folder (QUARV_APP_DIR below the
# prefix: QuarvService, its sample settings, Pellsrv.so with its DB folder
# and the tools) and the client's part where a client author looks for it
# (the runtime libraries in the library folder, the headers in
# include/quarv, quarv.pc for pkg-config).
# GNUInstallDirs and QUARV_APP_DIR come from cmake/Quarv.cmake.

# The programs and Pellsrv.so find the runtime libraries from their folder.
file(RELATIVE_PATH quarv_app_to_lib "/${QUARV_APP_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
set(quarv_app_rpath "$ORIGIN")
if(quarv_app_to_lib)
  set(quarv_app_rpath "$ORIGIN/${quarv_app_to_lib}")
endif()

foreach(program QuarvService quarvreg pellsrv-demo-db pellsrv-client)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "${quarv_app_rpath}")
    install(TARGETS ${program} RUNTIME DESTINATION ${QUARV_APP_DIR})
  endif()
endforeach()
if(TARGET Pellsrv)
  set_target_properties(Pellsrv PROPERTIES INSTALL_RPATH "${quarv_app_rpath}")
  install(TARGETS Pellsrv LIBRARY DESTINATION ${QUARV_APP_DIR})
  install(DIRECTORY DESTINATION ${QUARV_APP_DIR}/DB)
  # The embedded engine's settings for whatever database is put there.
  install(FILES server/schema/firebird.conf DESTINATION ${QUARV_APP_DIR}/DB)
endif()
install(FILES service/Quarv_Service.ini DESTINATION ${QUARV_APP_DIR})

foreach(library comrt quarv_broker)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

# The headers a client includes: COM types, the broker's client end with
# what it includes, the library's interfaces.
foreach(folder platform/com platform/broker platform/net)
  install(DIRECTORY ${folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarv/${folder}
    FILES_MATCHING PATTERN "*.h" PATTERN "tests" EXCLUDE PATTERN "testing" EXCLUDE
    PATTERN "tools" EXCLUDE PATTERN "fuzz" EXCLUDE)
endforeach()
install(FILES platform/rdm/AppServer.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarv/platform/rdm)
install(FILES server/Pellsrv_TLB.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarv/server)

file(RELATIVE_PATH QUARV_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" QUARV_PC_TO_PREFIX "${QUARV_PC_TO_PREFIX}")
configure_file(cmake/quarv.pc.in ${PROJECT_BINARY_DIR}/quarv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quarv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
