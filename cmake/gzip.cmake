# telvora_gzip(OUT_VAR SOURCE): compresses SOURCE into the current build folder at build time, as Debian
# keeps manual pages and documentation: gzip -9n, with neither file name nor time stamp in the header, so
# that the same source always gives the same bytes. OUT_VAR receives the path of the .gz file.
find_program(TELVORA_GZIP gzip REQUIRED)

function(telvora_gzip out source)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${TELVORA_GZIP} -9nf ${copy}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
    set(${out} ${copy}.gz PARENT_SCOPE)
endfunction()
