# Embeds the web front end into the executable.
#
# velk_embed_assets(<out_var>) builds frontend/ with `npm run build` whenever its sources change
# (into the build folder, so that several build folders never share one output), compresses every
# file with Brotli and generates a C++ source holding them; <out_var> receives that source's path.
# Without frontend/package.json a small placeholder page is embedded instead. VELK_FRONTEND_DIST
# names a front end another build folder has built (its frontend-dist, made by the `frontend`
# target there), embedded instead of building the same one again.

if(CMAKE_CROSSCOMPILING)
  # A cross build runs the tool the host's own build made (scripts/dev builds it first).
  set(VELK_EMBED_ASSETS_TOOL "" CACHE FILEPATH "the host build's embed_assets program")
  if(NOT EXISTS "${VELK_EMBED_ASSETS_TOOL}")
    message(FATAL_ERROR "a cross build needs VELK_EMBED_ASSETS_TOOL, the host build's embed_assets")
  endif()
  add_executable(embed_assets IMPORTED)
  set_target_properties(embed_assets PROPERTIES IMPORTED_LOCATION "${VELK_EMBED_ASSETS_TOOL}")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed-assets/embed_assets.cpp)
  target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC)
  velk_strict(embed_assets)
endif()

set(VELK_FRONTEND_DIST "" CACHE PATH "a built front end to embed instead of building frontend/")

function(velk_embed_assets out_var)
  set(frontend ${PROJECT_SOURCE_DIR}/frontend)
  set(icons ${PROJECT_SOURCE_DIR}/icons)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)

  if(VELK_FRONTEND_DIST)
    # Another build folder's finished front end, embedded as it stands.
    set(dist ${VELK_FRONTEND_DIST})
    set(stamp ${dist}/index.html)
  elseif(EXISTS ${frontend}/package.json)
    find_program(VELK_NPM npm REQUIRED)
    file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS
      ${frontend}/src/* ${frontend}/public/*)
    set(frontend_config)
    foreach(f index.html package.json package-lock.json vite.config.ts vite.config.js
              tsconfig.json tsconfig.node.json tsconfig.app.json)
      if(EXISTS ${frontend}/${f})
        list(APPEND frontend_config ${frontend}/${f})
      endif()
    endforeach()
    set(dist ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${VELK_NPM} run build --silent -- --outDir ${dist} --emptyOutDir
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      WORKING_DIRECTORY ${frontend}
      DEPENDS ${frontend_sources} ${frontend_config}
      COMMENT "Building the web front end"
      VERBATIM)
    add_custom_target(frontend DEPENDS ${stamp})
  else()
    set(dist ${PROJECT_SOURCE_DIR}/cmake/placeholder)
    set(stamp ${dist}/index.html)
  endif()

  add_custom_command(
    OUTPUT ${generated}
    COMMAND embed_assets --out ${generated} --dir ${dist}
      --file /icon.png=${icons}/icon.png
      --file /favicon.ico=${icons}/icon.ico
      --icon ${icons}/128x128.png
      --icon ${icons}/32x32.png
      --icon ${icons}/icon.ico
    DEPENDS embed_assets ${stamp} ${icons}/icon.png ${icons}/icon.ico ${icons}/128x128.png ${icons}/32x32.png
    COMMENT "Embedding the web front end"
    VERBATIM)
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
