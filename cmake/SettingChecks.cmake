# Checks of the compiled-in settings, run at configure time.

# SIGN_IN_CALLBACK_HOST is compared whole with the domain of a page's address
# (the URL parser's host of a domain name: lower case, ASCII, no port; none at
# all for an IP address). A value that cannot equal such a domain would turn
# the sign-in rule off without a word, so it ends the configure instead.
function(zelqa_check_sign_in_callback_host value)
  set(_what "SIGN_IN_CALLBACK_HOST (\"${value}\")")
  set(_why "it is compared with the domain of page addresses")
  if(value STREQUAL "")
    message(FATAL_ERROR "${_what} must name the sign-in callback host")
  elseif(value MATCHES "^\\[" OR value MATCHES "(^|\\.)([0-9]+|0[xX][0-9a-fA-F]*)\\.?$")
    message(FATAL_ERROR "${_what} must be a domain name, not an IP address: ${_why}, and an address by IP has none")
  elseif(value MATCHES ":")
    message(FATAL_ERROR "${_what} must be a host name without a port, such as \"h5.example.com\": "
                        "${_why}, which never carries one")
  elseif(value MATCHES "[A-Z]")
    string(TOLOWER "${value}" _lower)
    message(FATAL_ERROR "${_what} must be written in lower case (\"${_lower}\"): ${_why}, which is lower case")
  elseif(NOT value MATCHES "^[a-z0-9._-]+$")
    message(FATAL_ERROR "${_what} may hold only ASCII letters, digits, dots, hyphens and underscores "
                        "(an international name in its xn-- form): ${_why}, which is written so")
  elseif(value MATCHES "\\.$")
    message(FATAL_ERROR "${_what} must not end with a dot: ${_why}, which has none at its end")
  endif()
endfunction()
