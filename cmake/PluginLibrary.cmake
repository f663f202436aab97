# What the plug-in libraries of every face (VST, LV2) share: how a library is linked, its
# pictures copied beside it and installed, and its own install target.
include_guard(GLOBAL)

# The module <target> exports only what the version script <map> names; everything else, the
# static engine included, stays hidden, and every symbol must resolve when it is linked.
function(vkr_plugin_library_exports target map)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  # clang leaves the sanitizer runtimes to the executable, so a sanitized library has
  # undefined runtime symbols by design.
  if(NOT (VKR_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# The folder <resources> copied to <dir>/resources whenever its files change (before <target>
# is built), and installed to <destination>/resources with <target> as the component; <exclude>
# is EXCLUDE_FROM_ALL or empty.
function(vkr_plugin_resources target dir resources destination exclude)
  get_filename_component(resources ${resources} ABSOLUTE)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${resources}/*)
  get_filename_component(name ${dir} NAME)
  add_custom_command(OUTPUT ${dir}/resources.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/resources
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${resources} ${dir}/resources
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/resources.stamp
    DEPENDS ${files} COMMENT "Copying the resources of ${name}" VERBATIM)
  add_custom_target(${target}-resources DEPENDS ${dir}/resources.stamp)
  add_dependencies(${target} ${target}-resources)
  install(DIRECTORY ${resources}/ DESTINATION ${destination}/resources
          COMPONENT ${target} ${exclude})
endfunction()

# install-<target>: installs the component <target> alone.
function(vkr_plugin_install_target target)
  add_custom_target(install-${target}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component ${target}
    DEPENDS ${target} VERBATIM)
endfunction()
