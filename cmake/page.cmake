# lunvar_build_page(<target> <out-dir> <file-server-url>): the page, built by npm from ui/ into
# <out-dir> for that file server (emptied first, so the files embedded from it are exactly this
# build's), with <out-dir>.stamp written when done; <target> builds it. The page takes the
# project's facts from the top-level CMakeLists.txt and the settings from here (ui/vite.config.ts).
# The settings are a file of their own, so that a new value builds the page again.
set(LUNVAR_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE LUNVAR_UI_SOURCES CONFIGURE_DEPENDS ${LUNVAR_UI_DIR}/src/* ${LUNVAR_UI_DIR}/public/*
     ${LUNVAR_UI_DIR}/index.html ${LUNVAR_UI_DIR}/package.json ${LUNVAR_UI_DIR}/vite.config.*
     ${LUNVAR_UI_DIR}/tsconfig*.json)
list(APPEND LUNVAR_UI_SOURCES ${CMAKE_SOURCE_DIR}/CMakeLists.txt)

function(lunvar_build_page target out_dir url)
  set(settings ${out_dir}.settings)
  file(CONFIGURE OUTPUT ${settings} CONTENT "${url}\n${LUNVAR_FONT_CSS_ORIGIN}\n${LUNVAR_FONT_FILE_ORIGIN}\n")
  add_custom_command(OUTPUT ${out_dir}.stamp
    COMMAND ${CMAKE_COMMAND} -E env LUNVAR_FILE_SERVER_BASE_URL=${url}
            LUNVAR_FONT_CSS_ORIGIN=${LUNVAR_FONT_CSS_ORIGIN} LUNVAR_FONT_FILE_ORIGIN=${LUNVAR_FONT_FILE_ORIGIN}
            npm run --silent build -- --outDir ${out_dir} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${out_dir}.stamp
    WORKING_DIRECTORY ${LUNVAR_UI_DIR}
    DEPENDS ${LUNVAR_UI_SOURCES} ${settings}
    COMMENT "Building the page for ${url}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out_dir}.stamp)
endfunction()
