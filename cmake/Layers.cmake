# lumora_layer(<target> <folder> <deps>...)
# Builds every .cpp directly in <folder> (sub-folders are layers of their own) into a static
# library, plus any .qrc resource files. The repository root is the include root, so headers are
# included by their path: #include "framework/kxDSP.h".
# lumora_layer_tree(<target> <folder> <deps>...) does the same over <folder> and every folder below
# it: a module family folder (engine/effects/dynamics/) joins its layer without a line of its own.
# lumora_layer_files(<target> <folder> FILES <names>... DEPS <deps>...) builds the named files of
# <folder> into a layer of their own, below the folder's layer, with the same header paths: the
# folder's own lumora_layer then leaves them out.
function(lumora_layer_files target folder)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FILES;DEPS")
    set(files "")
    foreach(name ${arg_FILES})
        list(APPEND files ${CMAKE_SOURCE_DIR}/${folder}/${name})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY LUMORA_CLAIMED_FILES ${files})
    add_library(${target} STATIC ${files})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${arg_DEPS})
endfunction()
function(lumora_layer target folder)
    lumora_layer_glob(${target} GLOB ${folder} ${ARGN})
endfunction()
function(lumora_layer_tree target folder)
    lumora_layer_glob(${target} GLOB_RECURSE ${folder} ${ARGN})
endfunction()
function(lumora_layer_glob target mode folder)
    file(${mode} sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.qrc)
    file(${mode} headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    get_property(claimed GLOBAL PROPERTY LUMORA_CLAIMED_FILES)
    if(claimed)
        list(REMOVE_ITEM sources ${claimed})
        list(REMOVE_ITEM headers ${claimed})
    endif()
    if(sources)
        add_library(${target} STATIC ${sources} ${headers})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARGN})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARGN})
    endif()
endfunction()
