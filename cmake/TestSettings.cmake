# A test build talks to the fixture servers on the loopback address, trusts
# the test certificate authority and accepts update packages signed with a
# key made here.
set(ZELQA_TEST_KEYS ${CMAKE_BINARY_DIR}/test-keys)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/make-test-keys.sh ${ZELQA_TEST_KEYS}
                RESULT_VARIABLE _keys_rc)
if(NOT _keys_rc EQUAL 0)
  message(FATAL_ERROR "could not make the test keys (openssl and minisign are needed)")
endif()
execute_process(COMMAND base64 -w0 ${ZELQA_TEST_KEYS}/minisign.pub OUTPUT_VARIABLE _test_pub_b64
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# Fixture ports on 127.0.0.1.
set(ZELQA_PORTAL_PORT 18443 CACHE STRING "")
set(ZELQA_MAKER_PORT 18444 CACHE STRING "")
set(ZELQA_H5_PORT 18445 CACHE STRING "")
set(ZELQA_RELEASE_PORT 18446 CACHE STRING "")

set(PORTAL_HOST "127.0.0.1:${ZELQA_PORTAL_PORT}" CACHE STRING "" FORCE)
set(MAKER_SITE_HOST "localhost:${ZELQA_MAKER_PORT}" CACHE STRING "" FORCE)
set(SIGN_IN_CALLBACK_HOST "localhost" CACHE STRING "" FORCE)
set(RELEASE_HOST "localhost:${ZELQA_RELEASE_PORT}" CACHE STRING "" FORCE)
set(UPDATER_PUBKEY "${_test_pub_b64}" CACHE STRING "" FORCE)
set(TEST_TLS_CERT "${ZELQA_TEST_KEYS}/ca.pem" CACHE STRING "" FORCE)
set(TEST_TLS_SERVER_CERT "${ZELQA_TEST_KEYS}/server.pem" CACHE STRING "" FORCE)
