#pragma once
// Everything an application of the web framework needs: configuration and
// chain, routes and filters, request parameters, the server, errors, log.
#include "fennick/cli.hpp"
#include "fennick/config.hpp"
#include "fennick/exceptions.hpp"
#include "fennick/handler.hpp"
#include "fennick/http.hpp"
#include "fennick/log.hpp"
#include "fennick/params.hpp"
#include "fennick/routing.hpp"
#include "fennick/server.hpp"
#include "fennick/static_files.hpp"
