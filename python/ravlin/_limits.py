"""The engine's resource limits: their names in the engine's order, defaults
and the largest value each accepts.

The capabilities list only the three hard caps, but most limits are 32-bit
inside the engine, and a request with a larger value is refused as a
malformed request. Checking here names the limit instead. A test holds this
table to the engine's capabilities and to what it accepts.
"""

from __future__ import annotations

U32_MAX = 2**32 - 1
I64_MAX = 2**63 - 1

# (name, default, largest value)
LIMITS = (
    ("max_input_bytes", 536870912, I64_MAX),
    ("max_depth", 256, 4096),
    ("max_archive_entries", 4096, U32_MAX),
    ("max_entry_uncompressed", 268435456, I64_MAX),
    ("max_total_uncompressed", 1073741824, I64_MAX),
    ("max_compression_ratio", 200, U32_MAX),
    ("max_entry_name_bytes", 1024, U32_MAX),
    ("max_xml_depth", 256, 4096),
    ("max_scan_chunk_bytes", 1048576, U32_MAX),
    ("max_manifest_bytes", 16777216, U32_MAX),
    ("max_plugin_data_bytes", 4194304, U32_MAX),
    ("max_manifest_depth", 64, U32_MAX),
    ("max_report_samples", 4, U32_MAX),
    ("max_reports_total", 16384, U32_MAX),
    ("max_resources", 256, U32_MAX),
    ("max_resource_bytes", 134217728, I64_MAX),
    ("max_nodes", 16777216, U32_MAX),
    ("max_facet_rows", 1048576, U32_MAX),
    ("max_decoded_text_bytes", 268435456, I64_MAX),
    ("max_output_bytes", 536870912, I64_MAX),
    ("max_lowering_alternatives", 8, 64),
    ("max_lowering_work", 67108864, I64_MAX),
)

MAXIMA = {name: most for name, _, most in LIMITS}


def check_limit(name, value) -> None:
    """Raises ValueError naming the limit when `name` is no limit or `value`
    is not a whole number from 1 to the limit's largest value."""
    if not isinstance(name, str) or name not in MAXIMA:
        raise ValueError(f"unknown limit {name!r}; the limits are: {', '.join(MAXIMA)}")
    if isinstance(value, bool) or not isinstance(value, int):
        raise ValueError(f"limit {name} must be a whole number, not {value!r}")
    most = MAXIMA[name]
    if not 1 <= value <= most:
        raise ValueError(f"limit {name} must be from 1 to {most}, not {value}")
