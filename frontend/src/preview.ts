// Demo data for the two maps when the page runs outside the desktop shell.
import type { Neighborhood, UniverseDoc, UniverseEntry } from './maptypes'

export function previewNeighborhood(): Neighborhood {
  const node = (id: number, name: string, security: number, jumps: number, count: number | null = null) => ({
    id,
    name,
    security,
    jumps,
    hostile: count !== null,
    count,
    isMe: id === 0,
  })
  return {
    center: '3-DMQT',
    radius: 6,
    nodes: [
      node(0, '3-DMQT', -0.4, 0),
      node(1, '4-EP12', -0.3, 1, 30),
      node(2, 'J5A-IX', -0.2, 1),
      node(3, 'M-OEE8', -0.6, 2, 5),
      node(4, 'HED-GP', -0.3, 2),
      node(5, '吉他', 0.9, 3),
    ],
    edges: [
      [0, 1],
      [0, 2],
      [1, 3],
      [2, 4],
      [4, 5],
    ],
  }
}

// Park–Miller generator, seed 7: the demo map is the same on every run.
function generator(seed: number): () => number {
  let state = seed
  return () => {
    state = (state * 16807) % 2147483647
    return state / 2147483647
  }
}

export function previewUniverse(): UniverseDoc {
  const value = generator(7)
  const systems: UniverseEntry[] = []
  const edges: [number, number][] = []
  for (let cluster = 0; cluster < 6; cluster++) {
    const cx = (value() - 0.5) * 1800
    const cy = (value() - 0.5) * 1800
    for (let index = 0; index < 260; index++) {
      const angle = value() * Math.PI * 2
      const distance = Math.sqrt(value()) * 160
      const security = value() < 0.55 ? 0.4 : value() < 0.5 ? -0.2 : 0.7
      const id = cluster * 1000 + index
      systems.push([
        id,
        cx + Math.cos(angle) * distance,
        cy + Math.sin(angle) * distance,
        security,
        `系统${cluster}-${index}`,
      ])
      if (index % 2 === 1) edges.push([id - 1, id])
    }
  }
  return { version: 1, systems, edges }
}

// The demo threats: the 4th and the 10th system of the demo map.
export function previewThreatIds(): number[] {
  const { systems } = previewUniverse()
  return [systems[3][0], systems[9][0]]
}
