"""The doc string and text signature of every KovaStore method, and the docs
of the class and the module, as help() and inspect.signature() show them.
Callers and tools read these texts, so a change to how the method rows are
written must leave every one of them exactly as it is here."""

import types

import quorix_kova

# name: (__text_signature__, __doc__), in class order. A doc of None is an
# empty description.
METHOD_DOCS = {
    "in_memory": ("()", "Create an in-memory store (no persistence)."),
    "open_read_only": ("(db_path)",
        "Open a database in native read-only mode (no WAL recovery, no write lock).\n"
        "Multiple readers can coexist with a single writer."),
    "compact": ("($self)",
        "Compact the database file, reclaiming free pages.\n"
        "Returns True if compaction freed any space.\n"
        "Raises RuntimeError while another store object or process\n"
        "has the database open, and on a read-only store."),
    "schema_version": ("($self)", "Return the schema version of this database."),
    "is_read_only": ("($self)", "Returns True if this store was opened in read-only mode."),
    "close": ("($self)", None),
    "checkpoint": ("($self)",
        "Write a full checkpoint without closing. Flushes WAL to .quorix file."),
    "__enter__": ("($self)", None),
    "__exit__": ("($self, _exc_type, _exc_val, _exc_tb)", None),
    "register_vocabulary": ("($self, namespace, vocab)", None),
    "register_predicate": ("($self, predicate_id, constraints)", None),
    "register_payload_schema": ("($self, schema_id, schema)", None),
    "get_registered_vocabularies": ("($self)", None),
    "get_predicate_constraints": ("($self)", None),
    "get_payload_schemas": ("($self)", None),
    "resolve": ("($self, entity_id)", None),
    "get_alias_group": ("($self, entity_id)", None),
    "resolve_readonly": ("($self, entity_id)",
        "Read-only resolve \u2014 no path compression, safe for concurrent reads."),
    "get_alias_group_readonly": ("($self, entity_id)",
        "Read-only equivalent of `get_alias_group`."),
    "warm_caches": ("($self)", None),
    "upsert_entity": ('($self, entity_id, entity_type, display_name="", external_ids=None, timestamp=0)',
        None),
    "update_display_name": ("($self, entity_id, new_display)",
        "Update display_name for an existing entity. Returns true if updated."),
    "get_entity": ("($self, entity_id)", None),
    "list_entities": ("($self, entity_type=None, min_claims=0, offset=0, limit=0)", None),
    "count_entities": ("($self, entity_type=None, min_claims=0)", None),
    "insert_claim": ("($self, claim)", None),
    "insert_claims_batch": ("($self, claims)",
        "Batch insert multiple claims in a single LMDB transaction.\n"
        "Accepts a list of Python Claim objects (same format as insert_claim).\n"
        "Returns the number of claims inserted."),
    "claim_exists": ("($self, claim_id)", None),
    "get_claim": ("($self, claim_id)", "Get a single claim by ID. Returns None if not found."),
    "claims_by_content_id": ("($self, content_id)", None),
    "claims_for": ("($self, entity_id, predicate_type=None, source_type=None, min_confidence=0.0, limit=0)",
        None),
    "claims_for_with_inverse": ("($self, entity_id, predicate_type, source_type, min_confidence, include_inverse)",
        "Get claims for an entity, optionally including inverse-derived claims."),
    "transitive_closure": ("($self, entity_id, causal_predicates, max_depth)",
        "Compute transitive closure over causal predicates.\n"
        "Returns list of (target_entity_id, composed_predicate, depth, confidence)."),
    "corroboration_count": ("($self, content_id)", "Get corroboration count for a content_id."),
    "get_claim_provenance_chain": ("($self, claim_id)", None),
    "all_claims": ("($self, offset=0, limit=0)", None),
    "count_claims": ("($self)", None),
    "claims_by_source_id": ("($self, source_id)", None),
    "claims_by_predicate_id": ("($self, predicate_id)", None),
    "neighbors": ("($self, entity_id)",
        "Get neighbor entity IDs from adjacency index \u2014 no claim materialization."),
    "bfs_claims": ("($self, entity_id, max_depth=2)", None),
    "path_exists": ("($self, entity_a, entity_b, max_depth=3)", None),
    "get_adjacency_list": ("($self)", None),
    "compute_betweenness_centrality": ("($self, sample_size=200, seed=42, adaptive=True, max_nodes=10000)",
        "Brandes betweenness centrality computed entirely in Kova."),
    "claims_in_range": ("($self, min_ts, max_ts)", None),
    "most_recent_claims": ("($self, n)", None),
    "search_entities": ("($self, query, top_k=10)", None),
    "stats": ("($self)", None),
    "reader_check": ("($self)",
        "Prune LMDB reader slots left behind by dead processes\n"
        "(SIGKILL, OOM, container eviction). Without periodic cleanup\n"
        "the shared reader table eventually fills up and blocks all new\n"
        "opens with MDB_READERS_FULL. Called automatically on every\n"
        "`KovaStore` open; exposed here for operators who want to run\n"
        "it on a background timer in long-lived services.\n"
        "\n"
        "Returns the number of stale slots freed. No-op for in-memory stores."),
    "reader_info": ("($self)",
        "Current reader-slot occupancy as (used, max). `used` includes\n"
        "live *and* stale slots \u2014 call `reader_check()` first to prune\n"
        "stale entries if you want a live-only count."),
    "insert_bulk": ("($self, entities, claim_rows, timestamp)",
        "Batch-insert entities and claims from pre-computed Python data.\n"
        "\n"
        "Accepts the same tuple formats used by `_ingest_append_direct`:\n"
        "- entities: {entity_id: (entity_type, display_name, ext_ids_json)}\n"
        "- claim_rows: list of 16-element tuples matching bulk loader format\n"
        "\n"
        "This avoids constructing Python Claim dataclass objects per row,\n"
        "extracting all data in one pass then inserting without GIL.\n"
        "\n"
        "Returns the number of claims inserted."),
    "upsert_entities_batch": ("($self, entities, timestamp)",
        "Register entities in the store without inserting claims.\n"
        "\n"
        "Used as Phase 1 of two-phase bulk loading: register entities first,\n"
        "then call insert_bulk with entities={} \u2014 Kova resolves display names\n"
        "from the store's own indexes.\n"
        "\n"
        "Accepts the same dict format as insert_bulk:\n"
        "  {entity_id: (entity_type, display_name, ext_ids_json)}"),
    "retract_claim": ("($self, claim_id)",
        "Retract a claim by ID (set status to Tombstoned).\n"
        "Returns True if the claim existed, False otherwise."),
    "retract_source": ("($self, source_id)",
        "Retract all claims from a source. Returns list of retracted claim IDs."),
    "outgoing_causal_edges": ("($self, entity_id, causal_predicates)",
        "Get outgoing causal edges for an entity \u2014 lightweight, returns\n"
        "list of (target_entity_id, predicate_id, confidence) tuples.\n"
        "Only returns claims where entity_id is the SUBJECT and predicate is causal."),
    "predict_causal": ("($self, entity_id, causal_predicates, composition, opposites, max_intermediaries, min_paths, hub_max_claims)",
        "Kova-native causal composition prediction. Performs the full 2-hop BFS\n"
        "with predicate composition, hub-skip, and contradictory leg filter entirely\n"
        "in Kova. Returns list of (target_id, predicate, supporting, opposing, is_gap, intermediaries)."),
    "rebuild_causal_adj": ("($self)",
        "Rebuild the causal_adj index from existing claims.\n"
        "One-time operation for databases created before the index existed."),
    "clear_aliases": ("($self)",
        "Reset the union-find alias table and rebuild from remaining same_as claims.\n"
        "Call after purge_source() when same_as claims were purged."),
    "purge_source": ("($self, source_id)",
        "Physically delete all claims from a source_id from all indexes.\n"
        "Unlike retract_source() which tombstones (preserving append-only),\n"
        "this removes data permanently. Returns the number of claims deleted.\n"
        "Call compact() afterwards to reclaim disk space."),
    "update_claim_status": ("($self, claim_id, status)",
        "Update the status of a claim by string name.\n"
        'Accepted values: "active", "archived", "tombstoned"/"retracted", "provenance_degraded"/"degraded".'),
    "update_claim_status_batch": ("($self, updates)",
        "Batch-update claim statuses. Each element is (claim_id, status_string).\n"
        "Returns the number of claims actually updated."),
    "set_include_retracted": ("($self, include)",
        "Set whether query methods include retracted (Tombstoned) claims."),
    "set_namespace_filter": ("($self, namespaces)",
        "Set the namespace filter. Empty list = no filter (all namespaces visible)."),
    "get_namespace_filter": ("($self)", "Get the current namespace filter."),
    "raw_query": ("($self, _query, _params=None)", None),
    "backfill_pred_id_counts": ("($self)",
        "Backfill pred_id_counts counter table for existing databases.\n"
        "Scans PREDICATE_IDX once and persists counts. Only needed once per DB."),
    "backfill_claim_summaries": ("($self)",
        "Backfill claim_summaries table for existing databases.\n"
        "Builds lightweight summaries (~200 bytes each) for fast analytics queries.\n"
        "Auto-triggered on schema upgrade, but can be called manually."),
    "backfill_analytics_counters": ("($self)",
        "Backfill analytics counter tables for sub-second analytics on large databases.\n"
        "Populates entity_pred_counts, entity_src_counts, and pred_pair_counts from claim_summaries.\n"
        "Must be called after backfill_claim_summaries. Returns number of claims processed."),
    "set_bulk_load_mode": ("($self, enabled)",
        "Enable or disable bulk load mode. Skips analytics counters during insert\n"
        "for ~2.5\u00d7 throughput. Call rebuild_counters() after loading is complete."),
    "rebuild_counters": ("($self)",
        "Rebuild all analytics counters and claim_summaries from the claims table.\n"
        "Call after bulk loading/merging with bulk_load_mode enabled."),
    "merge_from": ("($self, source_path)",
        "Merge all claims and entities from another LMDB database into this store.\n"
        "Stays entirely in Kova for maximum throughput. Returns number of merged claims."),
    "predicate_counts": ("($self)",
        "Count claims per predicate_id. Returns dict {predicate_id: count}."),
    "source_id_counts": ("($self)", "Count claims per source_id. Returns dict {source_id: count}."),
    "find_contradictions": ("($self, pred_a, pred_b)",
        "Find contradictions: (subject, object) pairs under both pred_a and pred_b.\n"
        "Returns list of (subject_id, object_id, count_a, count_b, avg_conf_a, avg_conf_b)."),
    "gap_analysis": ("($self, entity_type, expected_predicates, limit=0)",
        "Gap analysis: entities of a type missing expected predicates.\n"
        "Returns list of (entity_id, [missing_pred_ids])."),
    "entity_predicate_counts": ("($self, entity_id)",
        "Get predicate_id \u2192 count for a single entity.\n"
        "Returns list of (predicate_id, count) sorted by count desc."),
    "entity_source_counts": ("($self, entity_id)",
        "Get source_id \u2192 (count, avg_confidence) for a single entity.\n"
        "Returns list of (source_id, count, avg_confidence) sorted by count desc."),
    "find_single_source_entities": ("($self, min_claims=5)",
        "Find entities with exactly one distinct source and >= min_claims total claims.\n"
        "Returns list of entity ID strings. Single Kova-side scan \u2014 no per-entity roundtrip."),
}


def shown_method_docs():
    cls = quorix_kova.KovaStore
    return {
        name: (getattr(cls, name).__text_signature__, getattr(cls, name).__doc__)
        for name, member in vars(cls).items()
        if isinstance(member, (types.MethodDescriptorType, staticmethod))
    }


def test_every_method_shows_its_signature_and_doc():
    assert shown_method_docs() == METHOD_DOCS


def test_class_and_module_docs():
    cls = quorix_kova.KovaStore
    assert (cls.__text_signature__, cls.__doc__) == ("(db_path)", "")
    assert quorix_kova.__doc__ == "Python module definition."
