# Installs the weekly schedule. The service names its script by an absolute path and the
# script names the programs, so both are spelt here, at install time, when the prefix is
# known: cpack installs under /usr, cmake --install wherever --prefix says.
# Set by the install(CODE) before this: dunmere_build, dunmere_bindir, dunmere_libexecdir,
# dunmere_unitdir (relative to the prefix, or absolute).
foreach(relative bindir libexecdir unitdir)
  if(IS_ABSOLUTE "${dunmere_${relative}}")
    set(${relative} "${dunmere_${relative}}")
  else()
    set(${relative} "${CMAKE_INSTALL_PREFIX}/${dunmere_${relative}}")
  endif()
endforeach()
set(scheduled_run "${libexecdir}/dunmere-drives/scheduled-run")
# A directory of this install's own: installs to several prefixes may run at once (the tests
# do), and each spells its own paths.
string(RANDOM LENGTH 16 install_id)
set(spelt "${dunmere_build}/schedule/install-${install_id}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/scheduled-run.in" "${spelt}/scheduled-run" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/dunmere-drives@.service.in" "${spelt}/dunmere-drives@.service" @ONLY)
file(INSTALL "${spelt}/scheduled-run" DESTINATION "${libexecdir}/dunmere-drives"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${spelt}/dunmere-drives@.service" "${CMAKE_CURRENT_LIST_DIR}/dunmere-drives@.timer"
     DESTINATION "${unitdir}")
file(REMOVE_RECURSE "${spelt}")
