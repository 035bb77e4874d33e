# Builds the web UI with Vite and embeds its output, brotli-compressed, as the library brimvale_assets.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(UI_OUT ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
  ${UI_DIR}/src/* ${UI_DIR}/public/* ${UI_DIR}/scripts/* ${UI_DIR}/data/*)
list(APPEND UI_INPUTS ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/package-lock.json
  ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env sh -c "[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error"
  COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${UI_OUT} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_INPUTS}
  COMMENT "Building the web UI"
  VERBATIM)

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/scripts/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${ASSETS_CPP}
  COMMAND embed_assets ${UI_OUT} ${ASSETS_CPP}
  DEPENDS embed_assets ${UI_STAMP}
  COMMENT "Embedding the web UI"
  VERBATIM)
add_library(brimvale_assets STATIC ${ASSETS_CPP})
target_link_libraries(brimvale_assets PUBLIC brimvale_core)
