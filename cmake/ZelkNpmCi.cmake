# Build-time step of ui/web: installs the front end's npm packages from its
# lock file (`npm ci`) when they are missing, as in a fresh clone; does
# nothing when they are there.
#   cmake -DNPM=<npm> -DWEB_DIR=<ui/web> -P ZelkNpmCi.cmake
foreach(tool tsc vite)
  if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/${tool}")
    set(missing ${tool})
  endif()
endforeach()
if(NOT DEFINED missing)
  return()
endif()

message(STATUS "ui/web: npm packages missing (no ${missing}); running npm ci")
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci in ${WEB_DIR} failed (${rc})")
endif()
# The same mark scripts/deps leaves, so that it does not install them again.
file(COPY_FILE "${WEB_DIR}/package-lock.json" "${WEB_DIR}/node_modules/.lock-stamp")
