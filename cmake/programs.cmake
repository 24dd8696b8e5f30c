# telvora_install_program(TARGET): installs a program into the bin folder. A stripped install (cpack, or
# cmake --install --strip) on Linux also drops the .comment and .note sections, which name only the
# compiler, as Debian's own packaging strips programs.
function(telvora_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_OBJCOPY)
        set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
        install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note \"${installed}\"
        COMMAND_ERROR_IS_FATAL ANY)
endif()")
    endif()
endfunction()
