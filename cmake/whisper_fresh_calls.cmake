# Included after whisper.cpp's own CMakeLists when it is built from source.
#
# A decoding state of whisper.cpp 1.9.1 carries two things from one call into the
# next that make a kept state decode differently from a fresh one:
# - the first decoder's random generator, seeded once when the state is made; beam
#   search draws from it (later whisper.cpp releases seed it at every call);
# - the first row of its logits, from which a call reads the no-speech probability
#   even when that call never computed the row: a fresh state has zeros there (or
#   what language detection put there), a used one the last call's last token.
# The build compiles a copy of whisper.cpp that resets both at the start of every
# call, and only then lets the program keep decoding states between calls
# (QUILLORA_WHISPER_STATES_REUSABLE, read by src/audio/whisper_model.cpp).
set(_wr_source "${WHISPER_SRC}/src/whisper.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wr_source}")
file(READ "${_wr_source}" _wr_text)
set(_wr_seed_at "    // TAGS: WHISPER_DECODER_INIT\n    for (int j = 1; j < n_decoders; j++) {")
set(_wr_seed "    state->decoders[0].rng = std::mt19937(0);\n")
set(_wr_logits_at "    // clear old results\n    auto & result_all = state->result_all;\n")
set(_wr_logits "    state->logits.clear();\n")
string(FIND "${_wr_text}" "${_wr_seed_at}" _wr_seed_found)
string(FIND "${_wr_text}" "${_wr_logits_at}" _wr_logits_found)
if(_wr_seed_found GREATER -1 AND _wr_logits_found GREATER -1)
  string(REPLACE "${_wr_seed_at}" "${_wr_seed}${_wr_seed_at}" _wr_text "${_wr_text}")
  string(REPLACE "${_wr_logits_at}" "${_wr_logits_at}${_wr_logits}" _wr_text "${_wr_text}")
  set(_wr_copy "${CMAKE_BINARY_DIR}/whisper.cpp-fresh-calls/whisper.cpp")
  # Written through a scratch file so an unchanged copy keeps its time stamp.
  file(WRITE "${_wr_copy}.new" "${_wr_text}")
  configure_file("${_wr_copy}.new" "${_wr_copy}" COPYONLY)
  get_target_property(_wr_sources whisper SOURCES)
  list(TRANSFORM _wr_sources REPLACE "^whisper\\.cpp$" "${_wr_copy}")
  set_target_properties(whisper PROPERTIES SOURCES "${_wr_sources}")
  set_property(SOURCE src/audio/whisper_model.cpp APPEND PROPERTY COMPILE_DEFINITIONS QUILLORA_WHISPER_STATES_REUSABLE)
  message(STATUS "quillora: whisper.cpp built to start every call afresh: decoding states are kept between calls")
else()
  message(STATUS "quillora: whisper.cpp's call set-up not recognised: a fresh decoding state per call")
endif()
