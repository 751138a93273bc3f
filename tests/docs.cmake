# The examples of the README and of the manual pages, run as written in the folder the example
# job leaves, with the built tools first on the PATH.
foreach(doc README.md driver/plyjoin.1 plyfax/plyfax.1)
  get_filename_component(doc_name ${doc} NAME)
  add_test(NAME docs.examples.${doc_name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/doc_examples_test.sh $<TARGET_FILE_DIR:plyfax>
      ${PROJECT_SOURCE_DIR}/${doc})
  set_tests_properties(docs.examples.${doc_name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()
