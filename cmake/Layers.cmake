# lumora_layer(<target> <folder> <deps>...)
# Builds every .cpp directly in <folder> (sub-folders are layers of their own) into a static
# library, plus any .qrc resource files. The repository root is the include root, so headers are
# included by their path: #include "framework/kxDSP.h".
# lumora_layer_tree(<target> <folder> <deps>...) does the same over <folder> and every folder below
# it: a module family folder (engine/effects/dynamics/) joins its layer without a line of its own.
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
