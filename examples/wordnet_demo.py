"""Load WordNet 3.0 into a KovaStore on disk and take a short tour of it.

The first run converts the WordNet files (Debian package wordnet-base) into
entities and claims and loads them into the store directory; later runs find
the store already loaded and reuse it (pass --rebuild to load it again). The
tour prints counts, the senses of a well-known word, an entity search, a path
query, a transitive closure over the causal predicates, predicate counts and
betweenness centrality.
"""

import argparse
import json
import os
import shutil
import sys
import time

import quorix_kova

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wordnet_claims  # noqa: E402

DEFAULT_STORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "demo-store")
LOAD_CHUNK = 20_000


def progress(total, unit):
    """A tqdm bar when tqdm is installed, else a silent stand-in."""
    try:
        from tqdm import tqdm
    except ImportError:
        class Silent:
            def update(self, n):
                pass

            def close(self):
                pass
        return Silent()
    return tqdm(total=total, unit=unit, unit_scale=True, dynamic_ncols=True)


def load(store):
    started = time.perf_counter()
    print("Reading the WordNet files ...")
    entities, claims = wordnet_claims.load_wordnet()

    bar = progress(len(entities), " entities")
    for start in range(0, len(entities), LOAD_CHUNK):
        chunk = entities[start:start + LOAD_CHUNK]
        store.upsert_entities_batch(
            {entity.id: (entity.entity_type, entity.display_name, json.dumps(entity.external_ids))
             for entity in chunk},
            wordnet_claims.RELEASE_TIMESTAMP)
        bar.update(len(chunk))
    bar.close()

    bar = progress(len(claims), " claims")
    written = 0
    for start in range(0, len(claims), LOAD_CHUNK):
        chunk = claims[start:start + LOAD_CHUNK]
        written += store.insert_claims_batch(chunk)
        bar.update(len(chunk))
    bar.close()
    store.checkpoint()
    print(f"Loaded {len(entities):,} entities and {written:,} claims "
          f"in {time.perf_counter() - started:.1f} s.\n")


def heading(text):
    print(f"\n== {text}")


def name_of(store, entity_id):
    entity = store.get_entity(entity_id)
    return entity["name"] if entity else entity_id


def show_senses(store, word):
    heading(f'The senses of "{word}"')
    senses = [json.loads(claim["payload"]["data_json"])
              for claim in store.claims_for(wordnet_claims.word_id(word))
              if claim["predicate"]["id"] == "has_sense" and claim["payload"]]
    senses.sort(key=lambda sense: (sense["pos"], sense["sense_number"]))
    for sense in senses:
        print(f'  {sense["pos"]:<4} {sense["sense_number"]:>2}. {sense["gloss"][:90]}')


def with_article(noun):
    """The noun after "a" or "an", chosen by its first letter."""
    return f"{'an' if noun[:1].lower() in 'aeiou' else 'a'} {noun}"


def show_hypernyms(store, synset):
    heading(f"What {with_article(name_of(store, synset))} is, step by step up the taxonomy")
    current, depth = synset, 0
    while depth < 12:
        parents = [claim["object"]["id"] for claim in store.claims_for(current)
                   if claim["predicate"]["id"] == "is_a" and claim["subject"]["id"] == current]
        if not parents:
            break
        current = parents[0]
        depth += 1
        print(f"  {'  ' * depth}is {with_article(name_of(store, current))}")


def show_search(store, query):
    heading(f'Entity search for "{query}"')
    for entity in store.search_entities(query, 5):
        print(f'  {entity["id"]:<32} {entity["name"]!r} ({entity["claim_count"]} claims)')


def show_path(store, a, b):
    heading(f"Is {a} connected to {b}?")
    for depth in (2, 4, 6):
        print(f"  within {depth} hops: {store.path_exists(a, b, depth)}")


def show_closure(store, start):
    heading(f"What {name_of(store, start)} causes, directly and further on")
    predicates = ["causes", "entails"]
    for edge in store.outgoing_causal_edges(start, predicates):
        print(f"  {edge[1]} {name_of(store, edge[0])}")
    further = store.transitive_closure(start, predicates, 5)
    for row in further:
        print(f"  {row[1]} {name_of(store, row[0])} (after {row[2]} steps)")
    if not further:
        print("  nothing further: in WordNet, cause pointers never lead to another cause")


def show_analytics(store):
    heading("The most used predicates")
    counts = sorted(store.predicate_counts().items(), key=lambda item: -item[1])
    for predicate, count in counts[:6]:
        print(f"  {count:>9,}  {predicate}")
    heading("The most central entities (betweenness, sampled)")
    scores = store.compute_betweenness_centrality()
    for entity_id, score in sorted(scores.items(), key=lambda item: -item[1])[:5]:
        print(f"  {score:.2e}  {name_of(store, entity_id)} ({entity_id})")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--store", default=DEFAULT_STORE, help="store directory")
    parser.add_argument("--rebuild", action="store_true", help="delete the store and load it again")
    args = parser.parse_args(argv)
    path = os.path.abspath(args.store)

    if args.rebuild and os.path.exists(path):
        shutil.rmtree(path)
    with quorix_kova.KovaStore(path) as store:
        if store.count_claims() > 0 and store.count_entities() > 0:
            print(f"Reusing the store in {path} (run with --rebuild to load it again).\n")
        else:
            load(store)

        heading("Counts")
        print(f"  {store.count_claims():,} claims, {store.count_entities():,} entities "
              f"({store.count_entities('synset'):,} synsets, {store.count_entities('word'):,} words)")
        show_senses(store, "dog")
        show_hypernyms(store, "wn:synset:noun:02084071")
        show_search(store, "domestic dog")
        show_path(store, "wn:word:dog", "wn:word:cat")
        show_closure(store, wordnet_claims.synset_id("verb", "01323976"))
        show_analytics(store)
    return 0


if __name__ == "__main__":
    sys.exit(main())
