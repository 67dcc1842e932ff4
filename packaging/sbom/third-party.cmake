# Reads third-party.json beside this file, which the bills of materials read
# too, for the notices: what a body of code embedded is called and under
# which licences.
#   third_party_record(PREFIX KEY)
# sets, for the entry KEY of its "embedded": PREFIX_name ("The GNU C
# Library"), PREFIX_source_pattern (its Debian source packages, a regular
# expression), PREFIX_licence (the SPDX expression), PREFIX_licence_words (the
# expression in words), PREFIX_licence_lines ("Licence: WORDS (SPDX:
# EXPRESSION)" in lines of 78 columns at most, those after the first
# indented by 3 spaces, as the notices' paragraphs are) and
# PREFIX_licence_texts (the files of the texts of its LicenseRef- licences).

function(third_party_record prefix key)
  set(facts "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/third-party.json")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${facts}")
  file(READ "${facts}" json)
  string(JSON count LENGTH "${json}" embedded)
  set(entry "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON candidate GET "${json}" embedded ${i})
      string(JSON candidate_key GET "${candidate}" key)
      if(candidate_key STREQUAL key)
        set(entry "${candidate}")
      endif()
    endforeach()
  endif()
  if(NOT entry)
    message(FATAL_ERROR "${facts} has no embedded entry '${key}'")
  endif()
  string(JSON name GET "${entry}" name)
  string(JSON source GET "${entry}" source)
  string(JSON licence GET "${entry}" licence)

  # Operators as the notices say them; parentheses are not needed yet.
  string(REPLACE " " ";" tokens "${licence}")
  set(words "")
  set(texts "")
  foreach(token IN LISTS tokens)
    if(token STREQUAL "AND")
      string(APPEND words ", and")
    elseif(token STREQUAL "OR")
      string(APPEND words ", or")
    elseif(token STREQUAL "WITH")
      string(APPEND words ", with")
    elseif(token MATCHES "[()]")
      message(FATAL_ERROR "${facts}: ${key}: '${licence}': no words for parentheses")
    else()
      string(JSON token_words ERROR_VARIABLE missing GET "${json}" licences "${token}" words)
      if(missing)
        message(FATAL_ERROR "${facts}: licences has no words for ${token}, which ${key} names")
      endif()
      string(APPEND words " ${token_words}")
      if(token MATCHES "^LicenseRef-")
        string(JSON text_file GET "${json}" licences "${token}" text_file)
        list(APPEND texts "${text_file}")
      endif()
    endif()
  endforeach()
  string(STRIP "${words}" words)

  string(REPLACE " " ";" rest "Licence: ${words} (SPDX: ${licence})")
  set(lines "")
  set(line "")
  foreach(word IN LISTS rest)
    string(LENGTH "   ${line} ${word}" width)
    if(line AND width GREATER 78)
      string(APPEND lines "${line}\n   ")
      set(line "${word}")
    elseif(line)
      string(APPEND line " ${word}")
    else()
      set(line "${word}")
    endif()
  endforeach()
  string(APPEND lines "${line}")

  set(${prefix}_name "${name}" PARENT_SCOPE)
  set(${prefix}_source_pattern "${source}" PARENT_SCOPE)
  set(${prefix}_licence "${licence}" PARENT_SCOPE)
  set(${prefix}_licence_words "${words}" PARENT_SCOPE)
  set(${prefix}_licence_lines "${lines}" PARENT_SCOPE)
  set(${prefix}_licence_texts "${texts}" PARENT_SCOPE)
endfunction()

# Sets OUTPUT to the licence expression of a program of the project's own
# code that embeds the entries KEY...: the project's licence, then each
# entry's not yet named, in third-party.json's order, joined by AND, an
# expression of several terms joined by AND or OR in parentheses. The bills
# of materials join them so (concluded in packaging/sbom/facts.jq): the same
# program is said to be under the same expression wherever it is named.
#   third_party_licence(OUTPUT KEY...)
function(third_party_licence output)
  set(facts "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/third-party.json")
  file(READ "${facts}" json)
  string(JSON expression GET "${json}" project licence)
  set(terms "${expression}")
  string(JSON count LENGTH "${json}" embedded)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON key GET "${json}" embedded ${i} key)
    string(JSON licence GET "${json}" embedded ${i} licence)
    if(key IN_LIST ARGN AND NOT licence IN_LIST terms)
      list(APPEND terms "${licence}")
      if(licence MATCHES " (AND|OR) ")
        set(licence "(${licence})")
      endif()
      string(APPEND expression " AND ${licence}")
    endif()
  endforeach()
  set(${output} "${expression}" PARENT_SCOPE)
endfunction()
