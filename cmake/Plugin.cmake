# The plug-in. juce_add_plugin makes the shared-code static library "Tavlo": it
# holds the JUCE modules and the product code, compiled once. The formats, the
# tools, the tests and the benchmarks all link that one library, so the tests
# exercise exactly the code a host loads.
set(TAVLO_LV2_URI "https://orvik.audio/plugins/tavlo" CACHE STRING "LV2 URI of the plug-in")

# No Standalone: the desktop app (tools/studio, tavlo-studio) is what runs
# without a host, and opens, aligns and exports files, which the plug-in in a
# window could not.
set(TAVLO_FORMATS VST3 LV2)

juce_add_plugin(Tavlo
    PRODUCT_NAME "ORVIK Tavlo"
    COMPANY_NAME "ORVIK"
    COMPANY_WEBSITE "https://orvik.audio"
    # A mailto: URI: a bare address in the LV2 manifest resolves against the
    # bundle, giving the plug-in's author as the path of its own dsp.ttl.
    COMPANY_EMAIL "mailto:support@orvik.audio"
    VERSION "${PROJECT_VERSION}"
    DESCRIPTION "ORVIK Tavlo ${PROJECT_VERSION}: tightens the timing of vocal takes to a guide vocal"
    BUNDLE_ID "audio.orvik.tavlo"
    PLUGIN_MANUFACTURER_CODE Orvk
    PLUGIN_CODE Tvlo
    FORMATS ${TAVLO_FORMATS}
    LV2URI "${TAVLO_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx
)

file(GLOB TAVLO_PRODUCT_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/src/plugin/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/src/editor/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/src/ui/*.cpp")
target_sources(Tavlo PRIVATE ${TAVLO_PRODUCT_SOURCES})

target_compile_definitions(Tavlo PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JucePlugin_LV2URI="${TAVLO_LV2_URI}")

# JACK for the desktop app's device manager, when its headers are installed:
# JUCE opens libjack at run time, so nothing else changes without a JACK server.
include(CheckIncludeFileCXX)
check_include_file_cxx("jack/jack.h" TAVLO_HAVE_JACK)
if(TAVLO_HAVE_JACK)
    target_compile_definitions(Tavlo PUBLIC JUCE_JACK=1)
endif()

target_include_directories(Tavlo PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

target_link_libraries(Tavlo
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_gui_extra
        tavlo_warnings
        PkgConfig::SNDFILE
    PUBLIC
        tavlo_engine
        juce::juce_recommended_config_flags)

if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/resources/CMakeLists.txt")
    add_subdirectory(resources)
endif()

# Anything that links Tavlo sees the JUCE headers and the same configuration
# the modules were compiled with, without compiling the modules again.
target_include_directories(Tavlo INTERFACE
    $<TARGET_PROPERTY:Tavlo,INCLUDE_DIRECTORIES>)
target_compile_definitions(Tavlo INTERFACE
    $<TARGET_PROPERTY:Tavlo,COMPILE_DEFINITIONS>)

# The bundles go where hosts look for system-wide plug-ins: lib/vst3 and
# lib/lv2 under the prefix (/usr in the package), never the multiarch libdir.
foreach(_format VST3 LV2)
    if(TARGET Tavlo_${_format})
        string(TOLOWER "${_format}" _folder)
        install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Tavlo_${_format},JUCE_PLUGIN_ARTEFACT_FILE>>"
                DESTINATION "lib/${_folder}" USE_SOURCE_PERMISSIONS)
        # A bundle is installed as a folder, which --strip (and CPack's
        # stripping) leaves alone: its library is stripped here.
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                file(GLOB_RECURSE _libraries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/${_folder}/ORVIK Tavlo.${_folder}/*.so\")
                foreach(_library IN LISTS _libraries)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_library}\" COMMAND_ERROR_IS_FATAL ANY)
                endforeach()
            endif()")
    endif()
endforeach()
