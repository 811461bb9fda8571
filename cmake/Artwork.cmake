# The editor's artwork: tools/artwork draws every image with QPainter into the build folder and
# writes the collection files, which the resource compiler turns into sources of two layers:
# product/artwork (the product editor's images) and kxRTAS/kxQtGUI (the toolkit dialogs' images).
# The generator reruns only when its program or the fonts it draws with change.

set(LUMORA_LABEL_FONTS /usr/share/fonts/truetype/liberation2 CACHE PATH
    "Folder of Liberation Sans (Debian package fonts-liberation2), used for the prerendered labels")

if(NOT EXISTS ${LUMORA_LABEL_FONTS}/LiberationSans-Regular.ttf)
    message(FATAL_ERROR "Liberation Sans is missing in ${LUMORA_LABEL_FONTS}: install fonts-liberation2 "
                        "(bash scripts/install-deps.sh) or set LUMORA_LABEL_FONTS")
endif()

file(GLOB artwork_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/artwork/*.cpp ${CMAKE_SOURCE_DIR}/tools/artwork/*.h)
add_executable(lumora_artwork ${artwork_sources})
target_include_directories(lumora_artwork PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(lumora_artwork PRIVATE Qt5::Gui)

set(artwork_dir ${CMAKE_BINARY_DIR}/artwork)
set(artwork_stamp ${artwork_dir}/artwork.stamp)
set(artwork_fonts ${CMAKE_SOURCE_DIR}/shell/fonts/wwDigital.ttf ${CMAKE_SOURCE_DIR}/shell/fonts/FUTURABC.TTF
    ${LUMORA_LABEL_FONTS}/LiberationSans-Regular.ttf ${LUMORA_LABEL_FONTS}/LiberationSans-Bold.ttf)
# Leak reports of an instrumented build are no failure of a generator that runs and exits.
set(artwork_env ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0)
add_custom_command(
    OUTPUT ${artwork_stamp}
    COMMAND ${artwork_env} $<TARGET_FILE:lumora_artwork> --out ${artwork_dir}
            --fonts ${CMAKE_SOURCE_DIR}/shell/fonts --label-fonts ${LUMORA_LABEL_FONTS}
    COMMAND ${CMAKE_COMMAND} -E touch ${artwork_stamp}
    DEPENDS lumora_artwork ${artwork_fonts}
    COMMENT "Drawing the editor's artwork"
    VERBATIM)

# lumora_artwork_rcc(<name> <qrc> <output var>): compiles a generated collection, uncompressed.
function(lumora_artwork_rcc name qrc out_var)
    set(out ${artwork_dir}/qrc_${name}.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND Qt5::rcc --name ${name} --no-compress --format-version 3 -o ${out} ${qrc}
        DEPENDS ${artwork_stamp} Qt5::rcc
        VERBATIM)
    set(${out_var} ${out} PARENT_SCOPE)
endfunction()

lumora_artwork_rcc(ProductArtwork ${artwork_dir}/product/ProductArtwork.qrc product_artwork_cpp)
lumora_artwork_rcc(ToolkitDialogs ${artwork_dir}/toolkit/ToolkitDialogs.qrc toolkit_dialogs_cpp)
lumora_artwork_rcc(ToolkitDialogs2 ${artwork_dir}/toolkit/ToolkitDialogs2.qrc toolkit_dialogs2_cpp)
set_source_files_properties(${product_artwork_cpp} ${toolkit_dialogs_cpp} ${toolkit_dialogs2_cpp}
    PROPERTIES SKIP_AUTOGEN ON GENERATED ON)

# A layer's link dependency in the form its layer function created it with.
function(lumora_layer_add target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        message(FATAL_ERROR "${target} has no sources for the artwork to join")
    endif()
    target_sources(${target} PRIVATE ${ARGN})
endfunction()
lumora_layer_add(lumora_product_artwork ${product_artwork_cpp})
lumora_layer_add(lumora_kxqtgui_core ${toolkit_dialogs_cpp} ${toolkit_dialogs2_cpp})

# The configuration collection stores its files uncompressed too.
set_property(TARGET lumora_shell PROPERTY AUTORCC_OPTIONS --no-compress)

# A reviewer's view: every image at 100 % and 200 % in the build folder.
add_custom_target(artwork_contact_sheet
    COMMAND ${artwork_env} $<TARGET_FILE:lumora_artwork> --sheet ${artwork_dir} --to ${CMAKE_BINARY_DIR}
            --label-fonts ${LUMORA_LABEL_FONTS}
    DEPENDS ${artwork_stamp}
    COMMENT "Writing the artwork contact sheets"
    VERBATIM)
