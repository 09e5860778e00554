#pragma once

// Every public interface of the library. A program includes this one header
// and links reposadmin::reposadmin.

// The value types that cross the boundary.
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

#include "reposadmin/backend_kind.h"
#include "reposadmin/column_info.h"
#include "reposadmin/column_spec.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/default_status_callback.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/field_mapping_admin_object.h"
#include "reposadmin/field_mapping_object.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/ncoa_repository_data_access.h"
#include "reposadmin/object_info_row.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_data_access_statement.h"
#include "reposadmin/repos_ddl_callback.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_event_manager.h"
#include "reposadmin/repository_event_queue_manager.h"
#include "reposadmin/repository_folder_manager.h"
#include "reposadmin/repository_impact_analysis.h"
#include "reposadmin/repository_import_export_manager.h"
#include "reposadmin/repository_status_callback.h"
#include "reposadmin/statement_param.h"
#include "reposadmin/table_create_options.h"
#include "reposadmin/table_creation_spec.h"
