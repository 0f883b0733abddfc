# SDL2, FreeType, SDL2_ttf and SDL2_image for the Win32 build, as the imported
# target Q7Cross::sdl (static, with the Windows libraries they need).
#
# Each is cross-built once from Debian's source package into one folder of the
# cross prefix (tools/cross/, cmake/Q7CrossPrefix.cmake), at configure time;
# the script's stamp makes later configures, and later clones, reuse it. Only what the renderer uses is built: video and
# events (no audio, joystick, haptics, OpenGL or Direct3D), FreeType without
# compressed fonts, HarfBuzz with FreeType only, and SDL2_image's built-in PNG
# loader.

include(${PROJECT_SOURCE_DIR}/cmake/Q7CrossPrefix.cmake)
set(sdl_prefix "${Q7_CROSS_PREFIX}/sdl")

# The later libraries find the earlier ones through this prefix's pkg-config
# files and sdl2-config, never the system's.
set(cross_env ${CMAKE_COMMAND} -E env
  "PKG_CONFIG_LIBDIR=${sdl_prefix}/lib/pkgconfig" PKG_CONFIG=pkg-config
  "PATH=${sdl_prefix}/bin:$ENV{PATH}")
set(cross_build ${PROJECT_SOURCE_DIR}/tools/cross/build_from_debian_source.sh)

# q7_cross_build(PACKAGE [ENV VAR=VALUE...] [CONFIGURE ARGS...])
function(q7_cross_build package)
  cmake_parse_arguments(PARSE_ARGV 1 cross "" "" "ENV;CONFIGURE")
  execute_process(COMMAND ${cross_env} ${cross_ENV} ${cross_build} ${package} ${sdl_prefix} ${cross_CONFIGURE}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cross-building ${package} failed (see the message above)")
  endif()
endfunction()

q7_cross_build(libsdl2 CONFIGURE
  --disable-audio --disable-joystick --disable-haptic --disable-hidapi --disable-sensor --disable-power
  --disable-video-opengl --disable-video-opengles --disable-video-vulkan --disable-render-d3d)
q7_cross_build(freetype CONFIGURE --without-zlib --without-png --without-harfbuzz --without-brotli --without-bzip2)
# SDL2_ttf lays text out with HarfBuzz as the native build's does, so both
# builds place every glyph alike. Only the shaping library itself is built and
# installed: its folder's subsetting library and test programs took half of
# the package's time.
q7_cross_build(harfbuzz
  ENV Q7_CROSS_MAKE_DIR=src Q7_CROSS_MAKE_TARGETS=lib
      "Q7_CROSS_INSTALL_TARGETS=lib_LTLIBRARIES=libharfbuzz.la pkgconfig_DATA=harfbuzz.pc install-libLTLIBRARIES install-pkgincludeHEADERS install-pkgconfigDATA"
  CONFIGURE
  --with-freetype=yes --with-glib=no --with-gobject=no --with-cairo=no --with-chafa=no --with-icu=no
  --with-graphite2=no --with-uniscribe=no --with-gdi=no --with-directwrite=no)
# Static libraries: the check that HarfBuzz has FreeType must link both, in order.
q7_cross_build(libsdl2-ttf
  ENV "HB_CFLAGS=-I${sdl_prefix}/include/harfbuzz" "HB_LIBS=-L${sdl_prefix}/lib -lharfbuzz -lfreetype -lstdc++"
  CONFIGURE --enable-harfbuzz --disable-freetype-builtin --disable-harfbuzz-builtin)
q7_cross_build(libsdl2-image CONFIGURE --enable-stb-image --disable-jpg --disable-tif --disable-webp --disable-jxl --disable-avif)

foreach(library SDL2_image SDL2_ttf harfbuzz freetype SDL2)
  if(NOT EXISTS "${sdl_prefix}/lib/lib${library}.a")
    message(FATAL_ERROR "the cross build left no ${sdl_prefix}/lib/lib${library}.a")
  endif()
endforeach()

add_library(Q7Cross::sdl INTERFACE IMPORTED GLOBAL)
set_target_properties(Q7Cross::sdl PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${sdl_prefix}/include/SDL2"
  # Our programs have their own main; SDL's would replace it.
  INTERFACE_COMPILE_DEFINITIONS SDL_MAIN_HANDLED
  INTERFACE_LINK_LIBRARIES "${sdl_prefix}/lib/libSDL2_image.a;${sdl_prefix}/lib/libSDL2_ttf.a;${sdl_prefix}/lib/libharfbuzz.a;${sdl_prefix}/lib/libfreetype.a;${sdl_prefix}/lib/libSDL2.a;user32;gdi32;winmm;imm32;ole32;oleaut32;shell32;setupapi;version;uuid")
