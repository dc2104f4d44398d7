# Checks which programs load the sound libraries (PortAudio, ALSA, JACK,
# libsndfile), by the libraries the dynamic loader resolves for them.
#
#   cmake -DEXPECT=none|all -P CheckSoundLinks.cmake <program>...
#
# EXPECT=none fails when any program loads one of them; EXPECT=all fails when
# a program lacks one (a check that the check still sees them).

set(sound_libraries portaudio asound jack sndfile)

if(NOT EXPECT MATCHES "^(none|all)$")
  message(FATAL_ERROR "EXPECT must be none or all")
endif()

# The arguments after the script's name are the programs.
set(programs)
set(first 0)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(first GREATER 0 AND i GREATER_EQUAL first)
    list(APPEND programs "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
  endif()
endforeach()
if(NOT programs)
  message(FATAL_ERROR "no program to check")
endif()

set(failures)
foreach(program ${programs})
  execute_process(COMMAND ldd ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "libc\\.so")
    message(FATAL_ERROR "ldd cannot list the libraries of ${program}: ${err}")
  endif()
  foreach(lib ${sound_libraries})
    string(REGEX MATCH "[\t ]lib${lib}\\.so[^ ]*" found "${out}")
    string(STRIP "${found}" found)
    if(EXPECT STREQUAL "none" AND found)
      list(APPEND failures "${program} loads ${found}")
    elseif(EXPECT STREQUAL "all" AND NOT found)
      list(APPEND failures "${program} does not load lib${lib}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Sound libraries:\n  ${text}")
endif()
list(LENGTH programs count)
message(STATUS "${count} program(s) checked: sound libraries ${EXPECT}")
