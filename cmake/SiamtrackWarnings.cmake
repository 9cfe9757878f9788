# Project-wide compiler flags: warnings (optionally as errors) and sanitizers.
# Targets opt in with siamtrack_set_warnings(<target>).

function(siamtrack_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(SIAMTRACK_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                             $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                                             $<$<COMPILE_LANGUAGE:CXX>:-Wno-delete-non-virtual-dtor>)
    if(SIAMTRACK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

if(SIAMTRACK_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "SIAMTRACK_SANITIZE needs GCC or Clang")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(SIAMTRACK_SANITIZE_THREAD)
  if(MSVC OR SIAMTRACK_SANITIZE)
    message(FATAL_ERROR "SIAMTRACK_SANITIZE_THREAD needs GCC or Clang and excludes SIAMTRACK_SANITIZE")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
