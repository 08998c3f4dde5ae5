// Errors answered in PostgREST's shape: {code, details, hint, message}.

export class ApiError extends Error {
  constructor(status, body, headers = {}) {
    super(body.message ?? body.msg ?? body.error ?? 'error');
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

export function pgError(status, code, message, details = null, hint = null) {
  return new ApiError(status, { code, details, hint, message });
}
