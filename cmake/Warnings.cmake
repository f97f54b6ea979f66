# Compiler warnings shared by every target of the project; warnings are kept at zero.
add_library(kivo_warnings INTERFACE)
if(MSVC)
  target_compile_options(kivo_warnings INTERFACE /W4 /utf-8)
else()
  target_compile_options(kivo_warnings INTERFACE -Wall -Wextra -Wpedantic)
endif()
