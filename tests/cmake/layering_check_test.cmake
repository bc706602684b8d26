# The configure-time layering check, run on small scratch projects: a breach stops the
# configuration with a message that names it, and an allowed graph configures.
#
# cmake -DMODULE=<MoviraLayering.cmake> -DWORK=<scratch folder> -DGENERATOR=<generator> -P layering_check_test.cmake

# Each case: its name, then "folder=links" items (the folder's library movira_<folder>,
# with "/" as "_", links them, split by ","; "private:" makes a link private, "include:" puts an
# #include of that header into the folder's source), then the expected message or "ok".
set(cases
  "account_through_shell|engine= uikit= sysaudio= shell/base= shell=movira_engine account=movira_shell|movira_account \\(account\\) reaches, through the libraries it links, movira_engine, which it must not depend on"
  "account_through_private_link|engine= uikit= sysaudio= shell/base= shell=private:movira_engine account=movira_shell|movira_account \\(account\\) reaches, through the libraries it links, movira_engine"
  "account_direct|engine= uikit= sysaudio= shell/base= shell= account=movira_engine|movira_account \\(account\\) links movira_engine, which it must not depend on"
  "account_header|engine= uikit= sysaudio= shell/base= shell= account=include:engine/RecordManager.h|account/source.cpp includes a header of engine \\(#include \"engine/RecordManager.h\"\\), which account must not depend on"
  "sysaudio_kit|engine= uikit= sysaudio=movira_uikit shell/base= shell= account=|movira_sysaudio \\(sysaudio\\) links movira_uikit, which it must not depend on"
  "sysaudio_kit_header|engine= uikit= sysaudio=include:uikit/QKProgressHUD.h shell/base= shell= account=|sysaudio/source.cpp includes a header of uikit"
  "later_folder|engine=movira_shell uikit= sysaudio= shell/base= shell= account=|movira_engine \\(engine\\) links movira_shell, which belongs to a folder built after it"
  "allowed|engine= uikit= sysaudio= shell/base= shell=movira_engine,movira_sysaudio,movira_uikit,movira_shell_base account=movira_shell_base,movira_uikit|ok"
)

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 graph)
  list(GET parts 2 expected)
  set(project "${WORK}/${name}")
  file(REMOVE_RECURSE "${project}")
  set(folders "")
  string(REPLACE " " ";" graph "${graph}")
  foreach(item IN LISTS graph)
    string(REGEX MATCH "^([^=]*)=(.*)$" matched "${item}")
    set(folder "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" links "${CMAKE_MATCH_2}")
    list(APPEND folders "${folder}")
    string(REPLACE "/" "_" target "movira_${folder}")
    set(public "")
    set(private "")
    set(includes "")
    foreach(link IN LISTS links)
      if(link MATCHES "^private:(.*)$")
        list(APPEND private "${CMAKE_MATCH_1}")
      elseif(link MATCHES "^include:(.*)$")
        string(APPEND includes "#include \"${CMAKE_MATCH_1}\"\n")
      elseif(link)
        list(APPEND public "${link}")
      endif()
    endforeach()
    file(WRITE "${project}/${folder}/source.cpp" "${includes}int ${target}_symbol() { return 0; }\n")
    file(WRITE "${project}/${folder}/CMakeLists.txt"
      "add_library(${target} STATIC source.cpp)\ntarget_link_libraries(${target} PUBLIC ${public} PRIVATE ${private})\n")
  endforeach()
  file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(layering LANGUAGES CXX)
include(\"${MODULE}\")
set(folders ${folders})
foreach(folder IN LISTS folders)
  add_subdirectory(\${folder})
endforeach()
movira_check_layering(\"\${CMAKE_CURRENT_SOURCE_DIR}\" FOLDERS \${folders} FORBIDDEN account:engine sysaudio:uikit)
")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build" -G "${GENERATOR}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The messages come wrapped at the terminal's width.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: an allowed graph was refused: ${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: configured, though it breaks the layering")
  elseif(NOT output MATCHES "${expected}")
    list(APPEND failures "${name}: refused, but not with \"${expected}\": ${output}")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
