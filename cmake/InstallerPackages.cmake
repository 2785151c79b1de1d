# Installer packages and transforms made at build time: a database written
# by hva_installer_database and signed by the build's package signer, whose
# certificate (HVA_PACKAGE_SIGNER.pem) a test puts into the installer's trust
# store. Targets that ship packages depend on package_signer.
set(HVA_PACKAGE_SIGNER ${CMAKE_BINARY_DIR}/packages/package-signer)
add_custom_command(OUTPUT ${HVA_PACKAGE_SIGNER}.pem ${HVA_PACKAGE_SIGNER}.key
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
  COMMAND openssl req -x509 -newkey rsa:2048 -sha256 -days 3650 -nodes -subj "/CN=Halvane Package Signer"
          -keyout ${HVA_PACKAGE_SIGNER}.key -out ${HVA_PACKAGE_SIGNER}.pem
  COMMENT "Making the package signer" VERBATIM)
add_custom_target(package_signer DEPENDS ${HVA_PACKAGE_SIGNER}.pem ${HVA_PACKAGE_SIGNER}.key)

# hva_installer_package(<output file> [DEPENDS files or targets...] ARGS <tool arguments...>)
function(hva_installer_package output)
  cmake_parse_arguments(P "" "" "DEPENDS;ARGS" ${ARGN})
  get_filename_component(folder ${output} DIRECTORY)
  get_filename_component(name ${output} NAME)
  set(database ${CMAKE_CURRENT_BINARY_DIR}/${name}.db)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND hva_installer_database ${database} ${P_ARGS}
    COMMAND openssl cms -sign -binary -nodetach -outform DER -in ${database}
            -signer ${HVA_PACKAGE_SIGNER}.pem -inkey ${HVA_PACKAGE_SIGNER}.key -out ${output}
    COMMAND ${CMAKE_COMMAND} -E rm ${database}
    DEPENDS hva_installer_database package_signer ${P_DEPENDS}
    COMMENT "Making ${name}" VERBATIM)
endfunction()

# hva_release_copy(<target> <variable>): sets <variable> to a copy of the
# target's file without its debug information, as a package ships it; the
# packages stay a tenth of their size, and every install reads, verifies and
# writes them whole.
function(hva_release_copy target variable)
  set(copy ${CMAKE_BINARY_DIR}/release/${target})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/release
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${target}> ${copy}
    DEPENDS ${target}
    COMMENT "Copying ${target} without its debug information" VERBATIM)
  set(${variable} ${copy} PARENT_SCOPE)
endfunction()
