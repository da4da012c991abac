# Every target of the project calls velun_warnings(target).
function(velun_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  if(VELUN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

