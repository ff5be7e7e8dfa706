# Runs at install time (cmake --install, cpack): installs the files that
# name paths of the installed system, with those paths made to fit the
# prefix of this install. The sources name the paths of a /usr install
# (the Debian package); for another prefix /usr/bin/, /usr/share/doc/korvane
# and /etc/korvane/ become their places below it. Manual pages and the
# changelog are compressed with gzip -9n, as Debian wants them.
#
# Set by the install rule: KORVANE_SOURCE_DIR, KORVANE_STAGE_DIR,
# KORVANE_BINDIR, KORVANE_MANDIR, KORVANE_DOCDIR (relative to the prefix),
# KORVANE_MAN_PAGES (source-relative, section from the extension).

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
  set(unitdir "/lib/systemd/system")
else()
  set(sysconfdir "${prefix}/etc")
  set(unitdir "${prefix}/lib/systemd/system")
endif()
set(docdir "${prefix}/${KORVANE_DOCDIR}")

find_program(KORVANE_GZIP gzip REQUIRED)
# A stage of its own: installs may run at the same time (the tests do).
string(RANDOM LENGTH 16 tag)
set(stage "${KORVANE_STAGE_DIR}/${tag}")
file(REMOVE_RECURSE "${stage}")

# A copy of a source file with the paths of this prefix, in the stage.
function(korvane_fitted source out)
  file(READ "${KORVANE_SOURCE_DIR}/${source}" text)
  string(REPLACE "/usr/bin/" "${prefix}/${KORVANE_BINDIR}/" text "${text}")
  string(REPLACE "/usr/share/doc/korvane" "${docdir}" text "${text}")
  string(REPLACE "/etc/korvane/" "${sysconfdir}/korvane/" text "${text}")
  get_filename_component(name "${source}" NAME)
  set(copy "${stage}/${name}")
  file(WRITE "${copy}" "${text}")
  set(${out} "${copy}" PARENT_SCOPE)
endfunction()

function(korvane_gzipped file)
  execute_process(COMMAND "${KORVANE_GZIP}" -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

foreach(page IN LISTS KORVANE_MAN_PAGES)
  korvane_fitted("${page}" copy)
  korvane_gzipped("${copy}")
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${page}")
  file(INSTALL "${copy}.gz" DESTINATION "${prefix}/${KORVANE_MANDIR}/man${section}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

file(COPY "${KORVANE_SOURCE_DIR}/dist/debian/changelog" DESTINATION "${stage}")
korvane_gzipped("${stage}/changelog")
file(INSTALL "${stage}/changelog.gz" "${KORVANE_SOURCE_DIR}/dist/debian/copyright"
     DESTINATION "${docdir}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

foreach(unit korvane.service korvane.timer korvane.path)
  korvane_fitted("dist/systemd/${unit}" copy)
  file(INSTALL "${copy}" DESTINATION "${unitdir}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

korvane_fitted("dist/logrotate/korvane" copy)
file(INSTALL "${copy}" DESTINATION "${sysconfdir}/logrotate.d"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

korvane_fitted("examples/debian/korvane.cfg" config)
file(INSTALL "${config}" "${KORVANE_SOURCE_DIR}/examples/debian/archivers.cfg"
     DESTINATION "${sysconfdir}/korvane" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(REMOVE_RECURSE "${stage}")
