# The web build, configured with emcmake (make web): the same layers, compiled to WebAssembly,
# with the canvas frontend in place of the SDL2 window and without what has no WebAssembly build
# here (libpng: --capture says so; SDL2, zlib, GoogleTest: no window, benches or tests).
#   ruo       the page's program: web/ruo.js + ruo.wasm in the build folder, run by web/page.js
#   ruo_node  the same program for node, on the host's files: web-node/ruo.js, for the tests
# Both sleep (the retrace clock, a hidden page), so both are built with Asyncify, restricted to the
# functions that can be on the stack when the program sleeps: the page's program along the stacks
# it sleeps on with the canvas (web/asyncify_page.json), the node variant, which has every frontend
# and the real clock, from main through the driver's steps, the display, the port reads and the
# frontends to the clock (web/asyncify_only.json); the unpacker and the inflater, most of the
# code, never sleep. In the browser size matters more than speed (a demo is 32 KB): the code is
# optimised for size.

set(RUO_WEB_OUTPUT ${CMAKE_BINARY_DIR}/web CACHE PATH "Where the page goes")
set(RUO_WEB_NODE_OUTPUT ${CMAKE_BINARY_DIR}/web-node CACHE PATH "Where the node variant goes")

target_sources(ruo_frontend PRIVATE ${CMAKE_SOURCE_DIR}/frontend/canvas.cpp)
target_compile_definitions(ruo_frontend PUBLIC RUO_HAVE_CANVAS=1)

set(CMAKE_CXX_FLAGS_RELEASE "-Oz -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-Oz -DNDEBUG")
# Except what runs at every retrace and every picture (the ports, the VGA's scanout, the clock,
# the display and the frontends): optimised for speed, it costs the page a third of its CPU less.
target_compile_options(ruo_platform PRIVATE -O2)
target_compile_options(ruo_display PRIVATE -O2)
target_compile_options(ruo_frontend PRIVATE -O2)
# The inflater's fast path in one loop, without the loops for a common literal length (a demo's
# file is inflated once, in milliseconds).
target_compile_definitions(ruo_unpacker PRIVATE RUO_INFLATE_ONE_LOOP=1)
set(ruo_web_link_options -Oz -sMALLOC=emmalloc
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  # The hosted PC's extended memory is reserved up front: let the heap grow to it.
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216
  -sTOTAL_STACK=1048576)

# The page's program: main is called by the page, once a run, through ccall.
set_target_properties(ruo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RUO_WEB_OUTPUT} SUFFIX ".js")
target_link_options(ruo PRIVATE ${ruo_web_link_options}
  -sASYNCIFY_ONLY=@${CMAKE_SOURCE_DIR}/web/asyncify_page.json
  -sENVIRONMENT=web -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sTEXTDECODER=2
  "-sEXPORTED_FUNCTIONS=_main,_malloc,_free,_ruo_canvas_key,_ruo_canvas_hidden,_ruo_canvas_stop"
  "-sEXPORTED_RUNTIME_METHODS=ccall,FS,allocateUTF8"
  # What the page gives the program (ruo.html: wasmBinary too), and nothing else is looked for.
  "-sINCOMING_MODULE_JS_API=noInitialRun,print,printErr,instantiateWasm,onAbort,onRuntimeInitialized,wasmBinary")

# The node variant: a command like the native one, on the host's file system.
add_executable(ruo_node app/main_ruo.cpp)
target_link_libraries(ruo_node PRIVATE ruo_app)
set_target_properties(ruo_node PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RUO_WEB_NODE_OUTPUT}
  OUTPUT_NAME ruo SUFFIX ".js")
target_link_options(ruo_node PRIVATE ${ruo_web_link_options}
  -sASYNCIFY_ONLY=@${CMAKE_SOURCE_DIR}/web/asyncify_only.json
  -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
  # Node has fetch(), which the loader would try on a file path: load the wasm synchronously.
  -sWASM_ASYNC_COMPILATION=0)

# The page's other files next to the program, then the same page in one file, then beside each
# file the server sends its .gz (gzip -9) and .br (brotli -q 11), for servers that serve
# precompressed files (the PNG icons are compressed already).
set(ruo_page_sources ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/page.js
  ${CMAKE_SOURCE_DIR}/web/sw.js ${CMAKE_SOURCE_DIR}/web/manifest.webmanifest
  ${CMAKE_SOURCE_DIR}/web/icon.svg ${CMAKE_SOURCE_DIR}/web/icon-192.png
  ${CMAKE_SOURCE_DIR}/web/icon-512.png ${CMAKE_SOURCE_DIR}/data/ruo.kvf)
set(ruo_page_compressed index.html page.js sw.js manifest.webmanifest icon.svg ruo.kvf ruo.js
  ruo.wasm ruo.html)
find_program(RUO_NODE NAMES node nodejs REQUIRED)
find_program(RUO_GZIP gzip REQUIRED)
find_program(RUO_BROTLI brotli REQUIRED)
set(ruo_compress_commands)
foreach(name IN LISTS ruo_page_compressed)
  list(APPEND ruo_compress_commands
    COMMAND ${RUO_GZIP} -9 -n -k -f ${RUO_WEB_OUTPUT}/${name}
    COMMAND ${RUO_BROTLI} -q 11 -k -f ${RUO_WEB_OUTPUT}/${name})
endforeach()
add_custom_command(OUTPUT ${RUO_WEB_OUTPUT}/ruo.html
  COMMAND ${CMAKE_COMMAND} -E copy ${ruo_page_sources} ${RUO_WEB_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs
    ${RUO_NODE} ${CMAKE_SOURCE_DIR}/web/single_page.mjs ${RUO_WEB_OUTPUT}
  ${ruo_compress_commands}
  DEPENDS ruo ${ruo_page_sources} ${CMAKE_SOURCE_DIR}/web/single_page.mjs
  COMMENT "The page, its self-contained copy ruo.html, and their .gz and .br")
add_custom_target(ruo_page ALL DEPENDS ${RUO_WEB_OUTPUT}/ruo.html)
set_property(TARGET ruo APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/asyncify_page.json)
set_property(TARGET ruo_node APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/asyncify_only.json)
