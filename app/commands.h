// Registration of the command bodies, one function per group; command_index() calls them all.
#pragma once

#include "app/dispatcher.h"

namespace tavrin::app {

void register_shell_commands(Dispatcher& d);       // exit_app
void register_file_commands(Dispatcher& d);        // local files, installer, reveal, bcrypt
void register_config_commands(Dispatcher& d);      // configuration, school data, terminal identity
void register_attempt_commands(Dispatcher& d);     // attempts, sync queue, batches
void register_deployment_commands(Dispatcher& d);  // deployments, payload import
void register_result_commands(Dispatcher& d);      // result archives, drives, collection
void register_collection_commands(Dispatcher& d);  // collection PIN, session, summary
void register_reset_commands(Dispatcher& d);       // reset safety report, terminal reset

}  // namespace tavrin::app
