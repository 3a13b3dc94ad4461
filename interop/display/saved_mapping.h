// A render state's map mode extents and origins, saved on construction and put
// back on destruction, so every return path leaves the caller's mapping as it
// was.
#pragma once

#include "qmkrip/render_state.h"

class SavedMapping {
 public:
  explicit SavedMapping(_RS* rs) : m_rs(rs) {
    RIPGetMapMode(rs, &m_logX, &m_logY, &m_devX, &m_devY);
    RIPGetLogOriginPoint(&m_logOrigin, rs);
    RIPGetDevOriginPoint(&m_devOrigin, rs);
  }
  ~SavedMapping() {
    (void)RIPSetMapMode(m_rs, m_logX, m_logY, m_devX, m_devY);
    POINT old;
    RIPSetLogOriginPoint(&old, m_rs, &m_logOrigin);
    RIPSetDevOriginPoint(&old, m_rs, &m_devOrigin);
  }
  SavedMapping(const SavedMapping&) = delete;
  SavedMapping& operator=(const SavedMapping&) = delete;

 private:
  _RS* m_rs;
  RIPLong m_logX = 0, m_logY = 0, m_devX = 0, m_devY = 0;
  POINT m_logOrigin{}, m_devOrigin{};
};
