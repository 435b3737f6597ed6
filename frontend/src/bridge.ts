// The page's only way to the host: named commands with named arguments, and pushed events.
//
// Chosen once when the module loads:
// - gtk: the WebKit message handler "velk" is there. The page posts {id, cmd, args}; the host
//   answers by calling window.__velk_resolve(id, ok, value) and pushes events by calling
//   window.__velk_emit(name, payload).
// - browser: the address carries a `token` query parameter. Commands are POST /ipc/<cmd> with the
//   token in X-Velk-Token, answered {"ok":true,"value":…} or {"ok":false,"error":…}; events come
//   from the event stream /events?token=… as named events whose data is the JSON payload.
// - preview: neither, on the front end's development server; the page runs on demo data and
//   makes no host calls.
// - none: neither, on a page the program served itself (its address lost the token). Demo data
//   there would pass for real intel, so the page only says how to get a working window.

export type Transport = 'gtk' | 'browser' | 'preview' | 'none'

export type EventHandler = (payload: unknown) => void

interface VelkHandler {
  postMessage(message: unknown): void
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velk?: VelkHandler } }
    __velk_resolve?: (id: number, ok: boolean, value: unknown) => void
    __velk_emit?: (name: string, payload: unknown) => void
  }
}

interface Pending {
  resolve: (value: unknown) => void
  reject: (error: unknown) => void
  timer?: ReturnType<typeof setTimeout>
}

export interface CallOptions {
  // How long to wait for the answer, in milliseconds; past it the call is given up as one that
  // never reached the host. Without it a call waits as long as the host takes.
  timeoutMs?: number
}

const pending = new Map<number, Pending>()
let nextCallId = 1

// Event name → subscription id → handler.
const handlers = new Map<string, Map<number, EventHandler>>()
let nextListenId = 1

let eventSource: EventSource | null = null
const streamNames = new Set<string>()

function gtkHandler(): VelkHandler | null {
  if (typeof window === 'undefined') return null
  return window.webkit?.messageHandlers?.velk ?? null
}

function addressToken(): string | null {
  if (typeof location === 'undefined') return null
  const token = new URLSearchParams(location.search).get('token')
  return token ? token : null
}

// Only Vite's development server runs the page with DEV set; the program embeds the production
// build.
function onDevServer(): boolean {
  return import.meta.env?.DEV === true
}

// Read once: the token lives in this module's memory only and is never stored anywhere.
const token: string | null = gtkHandler() ? null : addressToken()
const chosen: Transport = gtkHandler() ? 'gtk' : token ? 'browser' : onDevServer() ? 'preview' : 'none'

export const ADDRESS_REFUSED = '此页面地址已失效'

// The host refuses this page: its token is from an earlier run of the program, or it has none.
export class AddressRefused extends Error {
  constructor() {
    super(ADDRESS_REFUSED)
    this.name = 'AddressRefused'
  }
}

export function isRefused(error: unknown): boolean {
  return error instanceof AddressRefused
}

export const HOST_UNREACHABLE = '无法连接 Velkscanor'

// The call never got the host's answer: nothing listens at the address any more (the program
// ended), the connection broke before the reply, the shell dropped the call as it was ending, or
// no answer came within the call's time bound (a stopped or stuck program still holds its socket).
// A browser tab or Edge window outlives the program, so the page has to notice this itself.
export class HostUnreachable extends Error {
  constructor() {
    super(HOST_UNREACHABLE)
    this.name = 'HostUnreachable'
  }
}

export function isUnreachable(error: unknown): boolean {
  return error instanceof HostUnreachable
}

export function transport(): Transport {
  return chosen
}

function deliver(name: string, payload: unknown): void {
  const subs = handlers.get(name)
  if (!subs) return
  for (const handler of [...subs.values()]) {
    try {
      handler(payload)
    } catch (e) {
      console.error(`event ${name}:`, e)
    }
  }
}

if (typeof window !== 'undefined') {
  window.__velk_resolve = (id: number, ok: boolean, value: unknown) => {
    // An answer to a call given up already has no one waiting for it.
    const call = pending.get(id)
    if (!call) return
    pending.delete(id)
    if (call.timer !== undefined) clearTimeout(call.timer)
    if (ok) call.resolve(value)
    else call.reject(value)
  }
  window.__velk_emit = (name: string, payload: unknown) => deliver(name, payload)
}

function invokeGtk(cmd: string, args: Record<string, unknown>, timeoutMs?: number): Promise<unknown> {
  const handler = gtkHandler()
  if (!handler) return Promise.reject('shell message handler missing')
  const id = nextCallId++
  return new Promise((resolve, reject) => {
    const call: Pending = { resolve, reject }
    if (timeoutMs !== undefined) {
      call.timer = setTimeout(() => {
        pending.delete(id)
        reject(new HostUnreachable())
      }, timeoutMs)
    }
    pending.set(id, call)
    try {
      handler.postMessage({ id, cmd, args })
    } catch (e) {
      pending.delete(id)
      if (call.timer !== undefined) clearTimeout(call.timer)
      reject(e)
    }
  })
}

async function invokeBrowser(cmd: string, args: Record<string, unknown>, timeoutMs?: number): Promise<unknown> {
  // The bound covers the whole answer, body included: a program stopped midway sends no more.
  const abort = timeoutMs === undefined ? null : new AbortController()
  const timer = abort ? setTimeout(() => abort.abort(), timeoutMs) : null
  try {
    return await fetchReply(cmd, args, abort?.signal)
  } finally {
    if (timer !== null) clearTimeout(timer)
  }
}

async function fetchReply(cmd: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown> {
  // Command names are plain snake_case; encoding only matters for the shell's own
  // "plugin:…|…" names, whose ':' and '|' must survive the path.
  let res: Response
  try {
    res = await fetch(new URL('/ipc/' + encodeURIComponent(cmd), location.href), {
      method: 'POST',
      headers: { 'X-Velk-Token': token ?? '', 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      signal,
    })
  } catch {
    throw new HostUnreachable()
  }
  if (res.status === 403) throw new AddressRefused()
  // The shell answers 503 for a call it dropped unrun because it is ending.
  if (res.status === 503) throw new HostUnreachable()
  if (!res.ok) throw `HTTP ${res.status}`
  let body: string
  try {
    body = await res.text()
  } catch {
    throw new HostUnreachable()
  }
  const reply = JSON.parse(body) as { ok?: boolean; value?: unknown; error?: unknown }
  if (reply.ok === true) return reply.value ?? null
  throw reply.error ?? 'invalid reply'
}

// Calls a host command; rejects with the host's error value (a text for the host's own failures),
// an AddressRefused when the host refuses this page, or a HostUnreachable when no answer came
// (within `options.timeoutMs`, when given).
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: CallOptions = {},
): Promise<T> {
  switch (chosen) {
    case 'gtk':
      return invokeGtk(cmd, args, options.timeoutMs) as Promise<T>
    case 'browser':
      return invokeBrowser(cmd, args, options.timeoutMs) as Promise<T>
    case 'none':
      return Promise.reject(new AddressRefused())
    default:
      return Promise.reject('浏览器预览模式')
  }
}

function openStream(): EventSource {
  const source = new EventSource('/events?token=' + encodeURIComponent(token ?? ''))
  for (const name of streamNames) forward(source, name)
  return source
}

function forward(source: EventSource, name: string): void {
  source.addEventListener(name, (ev) => {
    let payload: unknown
    try {
      payload = JSON.parse((ev as MessageEvent<string>).data)
    } catch {
      return
    }
    deliver(name, payload)
  })
}

function ensureStream(name: string): void {
  if (!eventSource) eventSource = openStream()
  if (streamNames.has(name)) return
  streamNames.add(name)
  forward(eventSource, name)
}

// Opens the event stream anew, for every event listened to. A stream that stayed open to a
// program which stopped answering can be dead without the browser noticing, and the browser's
// own reconnection only follows an error; the page calls this once the program answers again.
// Without a stream (gtk, or nothing listened to) it does nothing.
export function reopenEvents(): void {
  if (!eventSource) return
  eventSource.close()
  eventSource = openStream()
}

// Subscribes to a pushed event; resolves to the id that `unlisten` takes.
export async function listen(name: string, handler: EventHandler): Promise<number> {
  if (chosen === 'browser') ensureStream(name)
  const id = nextListenId++
  let subs = handlers.get(name)
  if (!subs) {
    subs = new Map()
    handlers.set(name, subs)
  }
  subs.set(id, handler)
  return id
}

export async function unlisten(id: number): Promise<void> {
  for (const [name, subs] of handlers) {
    if (subs.delete(id) && subs.size === 0) handlers.delete(name)
  }
  if (eventSource && handlers.size === 0) {
    eventSource.close()
    eventSource = null
    streamNames.clear()
  }
}

export function appVersion(options: CallOptions = {}): Promise<string> {
  return invoke<string>('plugin:app|version', {}, options)
}

// The text to show for a failed call: host failures are texts already.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  try {
    return JSON.stringify(error)
  } catch {
    return String(error)
  }
}
