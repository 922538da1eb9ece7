# Third-party libraries, all from Debian packages (see scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)

pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
# Tesseract's .pc file does not name Leptonica, whose image functions the engine calls directly.
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft fontconfig freetype2)
# Debian's cpp-httplib is a compiled library: its flags must come from pkg-config.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# MuPDF's .pc file is stale; its static libraries are linked explicitly.
find_library(MUPDF_LIB mupdf REQUIRED)
find_library(MUPDF_THIRD_LIB mupdf-third REQUIRED)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET harfbuzz freetype2 libopenjp2 zlib)
find_library(JBIG2_LIB jbig2dec REQUIRED)
find_library(JPEG_LIB jpeg REQUIRED)
find_library(GUMBO_LIB gumbo REQUIRED)
find_library(MUJS_LIB mujs REQUIRED)

# What every part of the core needs. cairo (the sample documents) and cpp-httplib (the HTTP
# servers) are linked only where they are used: see the targets that name them.
add_library(tavrix_deps INTERFACE)
target_link_libraries(tavrix_deps INTERFACE
  ${MUPDF_LIB} ${MUPDF_THIRD_LIB} PkgConfig::MUPDF_DEPS ${JBIG2_LIB} ${JPEG_LIB} ${GUMBO_LIB}
  ${MUJS_LIB} m
  PkgConfig::VIPS PkgConfig::XLSXWRITER PkgConfig::LIBZIP PkgConfig::PUGIXML PkgConfig::FREEXL
  PkgConfig::TESSERACT PkgConfig::LEPT
  CURL::libcurl OpenSSL::Crypto ICU::uc ICU::i18n nlohmann_json::nlohmann_json Threads::Threads)
