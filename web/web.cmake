# The web build, configured with emcmake (make web): the same layers, compiled to WebAssembly,
# with the canvas frontend in place of the SDL2 window and without what has no WebAssembly build
# here (libpng: --capture says so; SDL2, zlib, GoogleTest: no window, benches or tests).
#   ruo       the page's program: web/ruo.js + ruo.wasm in the build folder, run by web/page.js
#   ruo_node  the same program for node, on the host's files: web-node/ruo.js, for the tests
# Both sleep with emscripten_sleep, so both are built with Asyncify.

set(RUO_WEB_OUTPUT ${CMAKE_BINARY_DIR}/web CACHE PATH "Where the page goes")
set(RUO_WEB_NODE_OUTPUT ${CMAKE_BINARY_DIR}/web-node CACHE PATH "Where the node variant goes")

target_sources(ruo_frontend PRIVATE ${CMAKE_SOURCE_DIR}/frontend/canvas.cpp)
target_compile_definitions(ruo_frontend PUBLIC RUO_HAVE_CANVAS=1)

set(ruo_web_link_options
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  # The hosted PC's extended memory is reserved up front: let the heap grow to it.
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216
  -sTOTAL_STACK=1048576)

# The page's program: main is called by the page, once a run, through ccall.
set_target_properties(ruo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RUO_WEB_OUTPUT} SUFFIX ".js")
target_link_options(ruo PRIVATE ${ruo_web_link_options}
  -sENVIRONMENT=web -sINVOKE_RUN=0 -sFORCE_FILESYSTEM=1 -sEXIT_RUNTIME=0
  "-sEXPORTED_FUNCTIONS=_main,_malloc,_free,_ruo_canvas_key,_ruo_canvas_hidden,_ruo_canvas_stop"
  "-sEXPORTED_RUNTIME_METHODS=ccall,FS,allocateUTF8")

# The node variant: a command like the native one, on the host's file system.
add_executable(ruo_node app/main_ruo.cpp)
target_link_libraries(ruo_node PRIVATE ruo_app)
set_target_properties(ruo_node PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RUO_WEB_NODE_OUTPUT}
  OUTPUT_NAME ruo SUFFIX ".js")
target_link_options(ruo_node PRIVATE ${ruo_web_link_options}
  -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
  # Node has fetch(), which the loader would try on a file path: load the wasm synchronously.
  -sWASM_ASYNC_COMPILATION=0)

# The page's other files next to the program, then the same page in one file.
set(ruo_page_sources ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/page.js
  ${CMAKE_SOURCE_DIR}/data/ruo.kvf)
find_program(RUO_NODE NAMES node nodejs REQUIRED)
add_custom_command(OUTPUT ${RUO_WEB_OUTPUT}/ruo.html
  COMMAND ${CMAKE_COMMAND} -E copy ${ruo_page_sources} ${RUO_WEB_OUTPUT}
  COMMAND ${RUO_NODE} ${CMAKE_SOURCE_DIR}/web/single_page.mjs ${RUO_WEB_OUTPUT}
  DEPENDS ruo ${ruo_page_sources} ${CMAKE_SOURCE_DIR}/web/single_page.mjs
  COMMENT "The page and its self-contained copy, ruo.html")
add_custom_target(ruo_page ALL DEPENDS ${RUO_WEB_OUTPUT}/ruo.html)
